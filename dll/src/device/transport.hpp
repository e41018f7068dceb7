#pragma once
// The byte stream under the frames: a USB serial port or a TCP socket.

#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace vornek {

class Transport {
public:
    virtual ~Transport() = default;

    // Sends every byte or fails with a text.
    virtual Status write_all(std::span<const std::uint8_t> bytes) = 0;

    // Bytes that arrive within at most ms milliseconds (empty: nothing arrived; 0 ms only
    // collects what is already waiting). The view stays valid until the next call.
    virtual Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t ms) = 0;
};

}  // namespace vornek
