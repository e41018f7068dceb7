/*
 * Re-encodes UTF-8 text as zero-terminated UTF-16 by repairing it first, then decoding one code
 * point at a time and emitting one or two units for each.
 */
#include <cstdint>

#include "common/text.hpp"
#include "platform/console.hpp"

namespace vornek::platform {
namespace {

// Decodes one code point at s[i], advancing i; the input is valid UTF-8.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    // The lead byte tells how many continuation bytes follow, each adding six bits: E2 82 AC goes
    // from 0x2 to 0x82 to 0x20AC.
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    int extra = 0;
    char32_t cp = b0;
    if (b0 >= 0xF0) {
        extra = 3;
        cp = b0 & 0x07u;
    } else if (b0 >= 0xE0) {
        extra = 2;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xC0) {
        extra = 1;
        cp = b0 & 0x1Fu;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3Fu);
    }
    return cp;
}

}  // namespace

std::u16string to_wide_nul(std::string_view text) {
    // The lossy decode leaves only well-formed sequences to walk.
    const std::string s = utf8_lossy(text);
    std::u16string out;
    // No UTF-8 sequence needs more UTF-16 units than it has bytes, so this holds everything plus
    // the terminator.
    out.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        if (cp > 0xFFFF) {
            // U+1F600 leaves v = 0xF600, which splits into D83D and DE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    out.push_back(u'\0');
    return out;
}

}  // namespace vornek::platform
