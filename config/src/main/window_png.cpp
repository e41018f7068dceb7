/*
 * Decodes a PNG in memory into an RGBA buffer that the caller owns.
 */
#include "window_png.hpp"

#include <stb_image.h>

#include <climits>

namespace vornek::config {

std::optional<RgbaImage> load_png_rgba(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so larger input is refused.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc* data =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (data == nullptr) return std::nullopt;
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    // Four channels were requested above, so 2 by 3 pixels always give 24 bytes.
    image.pixels.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(data);
    return image;
}

}  // namespace vornek::config
