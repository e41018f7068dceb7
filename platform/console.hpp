#pragma once
// The process's command line, its parent's console and the start-up error box.

#include <string>
#include <string_view>
#include <vector>

namespace vornek::platform {

// The process's arguments as UTF-8, the program's own path first. On Windows they come
// from the wide command line split by the C runtime's rules (argc/argv are ignored there).
std::vector<std::string> command_line(int argc, char** argv);

// Attaches to the console of the process that started us, so a windowed program's
// output reaches it; the outcome is ignored. Does nothing where there is no such call.
void attach_console();

// A modal error box without owner window; blocks until it is closed. Where there is no
// message box the caption and text go to standard error instead.
void show_error_box(const std::string& caption, const std::string& text);

// The text's UTF-16 code units (above U+FFFF as surrogate pairs) and one 0 unit.
// Invalid UTF-8 becomes U+FFFD.
std::u16string to_wide_nul(std::string_view text);

}  // namespace vornek::platform
