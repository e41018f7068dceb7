#pragma once
// The calling thread's last-error text behind PassThruGetLastError.
//
// One fixed 80-byte slot per thread: setting a text never allocates, and a text longer
// than 79 bytes is kept cut at 79 bytes (all a host can read of it).

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vornek::lib {

inline constexpr std::size_t kLastErrorCapacity = 79;  // bytes, plus the NUL

void set_last_error(std::string_view text);
// Stores the text only when the slot is empty; used for warnings that go with a success.
void set_last_error_if_empty(std::string_view text);
std::string last_error_text();
bool last_error_empty();

// Formats straight into the slot.
void set_last_error_v(fmt::string_view format, fmt::format_args args);
template <class... Args>
void set_last_errorf(fmt::format_string<Args...> format, Args&&... args) {
    set_last_error_v(format, fmt::make_format_args(args...));
}

// Copies the slot into out (at least 80 bytes) as a NUL-terminated text.
void copy_last_error(char* out);

}  // namespace vornek::lib
