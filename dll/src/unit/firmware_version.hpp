#pragma once
// The packed firmware version: major << 16 | minor << 8 | patch, each number 0 to 255.
// Packed values compare numerically in version order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornek {

inline constexpr std::uint32_t pack_version(std::uint8_t major, std::uint8_t minor,
                                            std::uint8_t patch) {
    return (std::uint32_t{major} << 16) | (std::uint32_t{minor} << 8) | patch;
}

// "major.minor.patch" from bits 16-23, 8-15 and 0-7; the top byte is not shown.
std::string version_text(std::uint32_t packed);

// Strict "a.b.c" (blanks around it and leading lower-case v's allowed, pieces after the
// third ignored); the top byte of the result is always 0.
std::optional<std::uint32_t> parse_version(std::string_view text);

}  // namespace vornek
