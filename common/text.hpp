#pragma once
// Small text helpers: ASCII case, Unicode white-space trim, UTF-8 checks.

#include <string>
#include <string_view>

namespace vornek {

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Trims Unicode white space (as UTF-8) from both ends; bytes that are not valid
// UTF-8 are never treated as white space.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

// Decodes UTF-8, putting U+FFFD in place of each invalid sequence.
std::string utf8_lossy(std::string_view s);

}  // namespace vornek
