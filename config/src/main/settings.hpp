#pragma once
// Text forms of the persisted window settings: a double-quoted string and a bracketed
// list of them. Quotes and backslashes are escaped with a backslash; control characters
// as \n, \r, \t or \u00XX, so a value always stays on one line of the settings file.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vornek::app {

std::string quote_setting(std::string_view text);
// One quoted string with optional white space around it; nothing on any other text.
std::optional<std::string> read_quoted_setting(std::string_view text);

std::string write_string_list(const std::set<std::string>& items);
// "[" quoted strings separated by commas "]"; nothing when any element fails.
std::optional<std::set<std::string>> read_string_list(std::string_view text);

}  // namespace vornek::app
