#pragma once
// Tolerant comparison of dotted version texts ("v1.2", "1.2.0", "1.1.5").

#include <compare>
#include <cstdint>
#include <string_view>

namespace vornek::update {

struct LooseVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const LooseVersion&) const = default;
};

// Never fails: a part that is missing or does not read as a number counts as 0.
LooseVersion parse_version_loose(std::string_view text);

// True when candidate is strictly greater than current, both read loosely.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace vornek::update
