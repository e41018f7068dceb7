/*
 * Turns Windows error codes into OsError values and converts text between UTF-8 and UTF-16. The
 * system's message is fetched wide, narrowed, trimmed and paired with the kind from
 * classify_windows_code. Both conversions measure first and then fill, and give empty text when
 * the input is empty or cannot be converted.
 */
#include "platform/os_error_win32.hpp"

#include <fmt/format.h>
#include <windows.h>

namespace vornek::platform::win32 {

OsError error_from_code(unsigned long code) {
    wchar_t* buf = nullptr;
    // Ignoring inserts leaves placeholders such as %1 in the text; no arguments are passed to fill
    // them.
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With ALLOCATE_BUFFER the buffer argument receives the allocated pointer.
    const DWORD n =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = narrow(std::wstring_view(buf, n));
    // The system allocated this buffer, so it is freed here once its text has been copied.
    if (buf != nullptr) LocalFree(buf);
    // The system texts end in a full stop and a line end; they are used inside sentences.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // Reached when the system has no message for the code or nothing is left after trimming, so
    // the text is never empty.
    if (text.empty()) text = fmt::format("Windows error {}", code);
    const int as_int = static_cast<int>(code);
    // Code 1460, for example, comes out with the kind timed_out.
    return OsError{as_int, classify_windows_code(as_int), std::move(text)};
}

// Call this directly after the failing function, since another system call in between may replace
// the thread's error code.
OsError last_error() {
    return error_from_code(GetLastError());
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int len = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, w.data(), n);
    return w;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace vornek::platform::win32
