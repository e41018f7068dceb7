#pragma once
// Operating-system failures as values: the native code, a coarse kind and a text.
// OS-neutral; the Windows code table below is plain data so it is testable anywhere.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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
class [[nodiscard]] OsResult {
  public:
    OsResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    OsResult(OsError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }
    const OsError& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, OsError> v_;
};

template <>
class [[nodiscard]] OsResult<void> {
  public:
    OsResult() = default;
    OsResult(OsError error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const OsError& error() const { return error_; }

  private:
    OsError error_;
    bool failed_ = false;
};

using OsStatus = OsResult<void>;

}  // namespace vornek::platform
