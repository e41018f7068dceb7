#pragma once

#include <cstdint>
#include <span>

namespace vornek {

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320); empty input gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> data);

}  // namespace vornek
