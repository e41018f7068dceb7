#pragma once
// Stream reassembler: finds whole frames in received bytes and resynchronises after noise.

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame.hpp"

namespace vornek {

class FrameDecoder {
public:
    // Appends bytes and returns every frame they complete, in stream order.
    std::vector<Frame> push(std::span<const std::uint8_t> bytes);
    // Same, appending the frames to out (lets a caller reuse one list).
    void push(std::span<const std::uint8_t> bytes, std::vector<Frame>& out);
    // Forgets buffered bytes; the counters stay.
    void reset();

    std::uint64_t frames_ok() const { return frames_ok_; }
    std::uint64_t crc_errors() const { return crc_errors_; }
    std::uint64_t bytes_skipped() const { return bytes_skipped_; }
    std::uint64_t bad_versions() const { return bad_versions_; }
    // Bytes held for a frame not yet complete.
    std::size_t buffered() const { return buffer_.size() - head_; }

private:
    void skip(std::size_t n);

    // Unconsumed bytes are buffer_[head_, size); the front is dropped once per push,
    // never byte by byte.
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;
    std::uint64_t frames_ok_ = 0;
    std::uint64_t crc_errors_ = 0;
    std::uint64_t bytes_skipped_ = 0;
    std::uint64_t bad_versions_ = 0;
};

}  // namespace vornek
