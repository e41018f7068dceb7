/*
 * Turns a byte stream cut at arbitrary points into whole, checked frames. Each push adds to the
 * buffer, then looks for the magic, tests the header, waits for the full length and compares the
 * CRC. A rejected candidate costs one byte, and the search resumes right behind it. Incomplete
 * data stays buffered for the next push.
 */
#include "protocol/frame_decoder.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "protocol/crc32.hpp"

namespace vornek {

std::vector<Frame> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
    std::vector<Frame> out;
    push(bytes, out);
    return out;
}

void FrameDecoder::skip(std::size_t n) {
    bytes_skipped_ += n;
    head_ += n;
}

void FrameDecoder::push(std::span<const std::uint8_t> bytes, std::vector<Frame>& out) {
    // Safe point to move the buffer: no pointer into it is held between pushes.
    if (head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

    for (;;) {
        const std::uint8_t* base = buffer_.data() + head_;
        const std::size_t size = buffer_.size() - head_;

        // Find the magic "VK".
        std::size_t k = 0;
        bool found = false;
        while (size >= 2 && k <= size - 2) {
            // The last byte is left out of the search so that base[k + 1] stays inside the data.
            const void* v = std::memchr(base + k, 'V', size - 1 - k);
            if (v == nullptr) break;
            k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(v) - base);
            if (base[k + 1] == 'K') {
                found = true;
                break;
            }
            ++k;
        }
        if (!found) {
            // Keep the last byte: it may be the 'V' of a magic split across reads.
            if (size >= 2) skip(size - 1);
            return;
        }
        if (k > 0) {
            skip(k);
            continue;
        }
        if (size < kFrameHeaderSize) return;

        const std::uint8_t version = base[2];
        const std::uint8_t kind = base[3];
        const std::uint32_t length = get_u32(base + 8);
        if (version != kFrameVersion) {
            ++bad_versions_;
            skip(1);
            continue;
        }
        // Checked before waiting, or a corrupt length could hold up the stream for up to 4 GB.
        if (kind == 0 || kind > 3 || length > kMaxPayload) {
            skip(1);
            continue;
        }
        const std::size_t total = length + kFrameOverhead;
        if (size < total) return;
        const std::uint32_t want = get_u32(base + kFrameHeaderSize + length);
        if (crc32({base, kFrameHeaderSize + length}) != want) {
            ++crc_errors_;
            // Passes only the 'V', so a real frame that begins inside the rejected bytes is still
            // found.
            skip(1);
            continue;
        }
        ++frames_ok_;
        Frame f;
        f.version = version;
        f.kind = static_cast<FrameKind>(kind);
        f.seq = get_u16(base + 4);
        f.channel = base[6];
        f.cmd = base[7];
        f.length = length;
        f.payload.assign(base + kFrameHeaderSize, base + kFrameHeaderSize + length);
        out.push_back(std::move(f));
        // Not skip(): accepted bytes must not count as skipped.
        head_ += total;
    }
}

void FrameDecoder::reset() {
    buffer_.clear();
    head_ = 0;
}

}  // namespace vornek
