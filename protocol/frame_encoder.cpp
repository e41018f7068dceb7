/*
 * Builds the wire form of a frame at the end of a byte vector, so several frames can be gathered
 * in one buffer. The CRC comes last because it covers the header and payload already written.
 */
#include "common/bytes.hpp"
#include "protocol/crc32.hpp"
#include "protocol/frame.hpp"

namespace vornek {

bool encode_frame_into(std::vector<std::uint8_t>& out, FrameKind kind, std::uint16_t seq,
                       std::uint8_t channel, std::uint8_t cmd,
                       std::span<const std::uint8_t> payload) {
    if (payload.size() > kMaxPayload) return false;
    const std::size_t start = out.size();
    // May move the buffer, so payload must not point into out.
    out.reserve(start + payload.size() + kFrameOverhead);
    out.push_back('V');
    out.push_back('K');
    out.push_back(kFrameVersion);
    out.push_back(static_cast<std::uint8_t>(kind));
    put_u16(out, seq);
    out.push_back(channel);
    out.push_back(cmd);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // Starts at this frame, not at earlier content of out. A 3-byte payload gives 15 bytes under
    // the CRC and 19 in all.
    put_u32(out, crc32(std::span(out).subspan(start)));
    return true;
}

std::optional<std::vector<std::uint8_t>> encode_frame(FrameKind kind, std::uint16_t seq,
                                                      std::uint8_t channel, std::uint8_t cmd,
                                                      std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    if (!encode_frame_into(out, kind, seq, channel, cmd, payload)) return std::nullopt;
    return out;
}

}  // namespace vornek
