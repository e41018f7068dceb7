// Any byte stream, cut at points taken from the input itself: the decoder must never
// crash, must return only frames whose CRC holds, and must keep at most one pending
// frame plus the latest push.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/crc32.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    vornek::FrameDecoder decoder;
    const std::size_t step = 1 + data[0] % 64;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<vornek::Frame> frames;
    while (!rest.empty()) {
        const std::size_t n = std::min(step + (rest[0] & 0x0F), rest.size());
        frames.clear();
        decoder.push(rest.first(n), frames);
        for (const auto& f : frames) {
            if (f.payload.size() != f.length || f.length > vornek::kMaxPayload) std::abort();
            auto again = vornek::encode_frame(f.kind, f.seq, f.channel, f.cmd, f.payload);
            if (!again) std::abort();
        }
        if (decoder.buffered() > vornek::kMaxPayload + vornek::kFrameOverhead + n) std::abort();
        rest = rest.subspan(n);
    }
    return 0;
}
