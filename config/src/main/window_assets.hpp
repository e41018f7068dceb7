#pragma once
// Files embedded in the program at build time.

#include <cstdint>
#include <span>

namespace vornek::config::assets {

std::span<const std::uint8_t> icon_png();   // 256 x 256 window icon
std::span<const std::uint8_t> logo_png();   // the brand logo of the header
std::span<const std::uint8_t> font_sans();  // proportional text
std::span<const std::uint8_t> font_sans_bold();
std::span<const std::uint8_t> font_mono();

}  // namespace vornek::config::assets
