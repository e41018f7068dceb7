#pragma once
// Operating-system failures as values: the native code, a coarse kind and a text.
// OS-neutral; the Windows code table below is plain data so it is testable anywhere.

#include <cstdint>
#include <string>

#include "common/expected.hpp"

namespace vornek::platform {

enum class ErrorKind : std::uint8_t { timed_out, would_block, interrupted, other };

struct OsError {
    int code = 0;  // errno on POSIX, GetLastError / WSAGetLastError on Windows
    ErrorKind kind = ErrorKind::other;
    std::string text;
};

// The kind of a Windows or WinSock error code. 997 (I/O still pending) counts as
// would-block: a receive that has not finished yet has simply delivered nothing.
constexpr ErrorKind classify_windows_code(int code) {
    switch (code) {
        case 10035:
        case 997:
            return ErrorKind::would_block;
        case 121:
        case 258:
        case 594:
        case 995:
        case 1053:
        case 1121:
        case 1460:
        case 5910:
        case 7012:
        case 7040:
        case 8014:
        case 8226:
        case 9705:
        case 10060:
        case 13805:
        case 15402:
        case 15403:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::other;
    }
}

// A value or an OsError.
template <class T>
using OsResult = Expected<T, OsError>;
using OsStatus = OsResult<void>;

}  // namespace vornek::platform
