#include "unit/firmware_version.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace vornek {
namespace {

// An optional '+' then one or more ASCII digits, value below 256. Digits are read by
// hand so that no locale, blank or sign other than '+' is accepted.
std::optional<std::uint8_t> parse_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string version_text(std::uint32_t packed) {
    return fmt::format("{}.{}.{}", (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF);
}

std::optional<std::uint32_t> parse_version(std::string_view text) {
    std::string_view rest = trim(text);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

    std::uint8_t numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        // The third piece runs to the next dot or the end; a missing piece is a failure.
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        const auto number = parse_piece(rest.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return pack_version(numbers[0], numbers[1], numbers[2]);
}

}  // namespace vornek
