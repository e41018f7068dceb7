#pragma once
// Helpers shared by the Windows implementations only: Windows error codes as OsError
// values, and UTF-8 <-> UTF-16 text for the wide-character calls.

#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace vornek::platform::win32 {

// The system's text for a Windows or WinSock code, its kind from classify_windows_code.
OsError error_from_code(unsigned long code);

// error_from_code(GetLastError()).
OsError last_error();

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace vornek::platform::win32
