#pragma once
// Decoding an embedded PNG for the window icon and the brand logo.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vornek::config {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit RGBA, row by row, top row first
};

// Nothing when the bytes do not decode.
std::optional<RgbaImage> load_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace vornek::config
