/*
 * Changes and compares ASCII case, trims white space, and checks, repairs and writes UTF-8. The
 * functions that read UTF-8 share one decoder, which reports a code point, the bytes it used and
 * whether they were valid. That length is at least 1 even for bad input, so a caller that advances
 * by it reaches the end of the text.
 */
#include "common/text.hpp"

#include <cstdint>

namespace vornek {
namespace {

// The explicit range leaves bytes of multi-byte UTF-8 characters alone and does not depend on the
// locale.
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes consumed; on an invalid sequence, its maximal valid prefix (>= 1)
    bool valid;
};

// One UTF-8 sequence at s[i], following the "maximal subpart" rule for invalid input.
Decoded decode_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (c < 0x80) return {c, 1, true};
    std::size_t need;
    char32_t cp;
    // Range allowed for the second byte. Some lead bytes narrow it to shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 to FF cannot start a sequence, so it is consumed
        // alone.
        return {0xFFFD, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {0xFFFD, k, false};
        const std::uint8_t t = b(i + k);
        const std::uint8_t l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
        // an invalid length of 2, then 'A'.
        if (t < l || t > h) return {0xFFFD, k, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (t & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_upper(c);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// The result is a view into the caller's text, which must outlive it. Text made up of white space
// alone gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (!d.valid || !is_unicode_space(d.cp)) break;
        begin += d.len;
    }
    // Scan forwards to find the end of the last non-space character.
    std::size_t end = begin, i = begin;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        i += d.len;
        // end moves just past each non-space character, so inner spaces are kept and a trailing
        // run is left out.
        if (!d.valid || !is_unicode_space(d.cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // A first guess at the size: a lone bad byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (d.valid)
            out.append(s.substr(i, d.len));
        else
            append_utf8(out, 0xFFFD);
        i += d.len;
    }
    return out;
}

}  // namespace vornek
