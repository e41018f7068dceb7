/*
 * Reads version texts into three numbers and compares them numerically, major first, so 1.10 is
 * newer than 1.9.
 */
#include "update/version.hpp"

#include "common/text.hpp"

namespace vornek::update {
namespace {

// Decimal digits with an optional single leading '+'; anything else, or a value beyond
// 32 bits, reads as 0.
std::uint32_t part_value(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t v = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and
        // cannot overflow 64 bits.
        if (v > UINT32_MAX) return 0;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

LooseVersion parse_version_loose(std::string_view text) {
    std::string_view rest = trim(text);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::uint32_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        // "v1.10.3-rc" gives 1, 10 and 0, as "3-rc" is not a number. Without a dot the whole rest
        // is the part; anything after a third dot is ignored.
        parts[i] = part_value(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view candidate, std::string_view current) {
    return parse_version_loose(candidate) > parse_version_loose(current);
}

}  // namespace vornek::update
