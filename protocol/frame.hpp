#pragma once
// The unit's frame: "VK", version 1, kind, seq, channel, cmd, u32 length, payload, CRC-32.
// All integers little-endian; a frame is 16 bytes longer than its payload.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vornek {

enum class FrameKind : std::uint8_t { Request = 1, Reply = 2, Event = 3 };

inline constexpr std::uint8_t kFrameVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 12;
inline constexpr std::size_t kFrameOverhead = 16;
inline constexpr std::uint32_t kMaxPayload = 65536;

struct Frame {
    std::uint8_t version = kFrameVersion;
    FrameKind kind = FrameKind::Request;
    std::uint16_t seq = 0;
    std::uint8_t channel = 0;
    std::uint8_t cmd = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> payload;
};

// The complete frame, or nothing when the payload is longer than 65536 bytes.
std::optional<std::vector<std::uint8_t>> encode_frame(FrameKind kind, std::uint16_t seq,
                                                      std::uint8_t channel, std::uint8_t cmd,
                                                      std::span<const std::uint8_t> payload);

// Appends the encoded frame to out; false (out unchanged) when the payload is too long.
bool encode_frame_into(std::vector<std::uint8_t>& out, FrameKind kind, std::uint16_t seq,
                       std::uint8_t channel, std::uint8_t cmd,
                       std::span<const std::uint8_t> payload);

}  // namespace vornek
