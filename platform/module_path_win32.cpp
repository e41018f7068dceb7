/*
 * Finds the file this code was loaded from by asking Windows which module contains the address of
 * a constant defined here, then converts that module's path to UTF-8.
 */
#include <windows.h>

#include "platform/module_path.hpp"

namespace vornek::platform {
namespace {

const char anchor = 0;

std::optional<std::string> to_utf8(const wchar_t* w, int n) {
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
    const int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::optional<std::string> module_path() {
    HMODULE module = nullptr;
    // The lookup goes by address instead of name, and the module's reference count stays as it
    // was, so there is nothing to release afterwards.
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&anchor), &module))
        return std::nullopt;
    wchar_t buf[1024] = {};
    const DWORD n = GetModuleFileNameW(module, buf, 1024);
    // A path that does not fit is cut and reported as the full buffer size, so 1023 characters is
    // the longest accepted.
    if (n == 0 || n >= 1024) return std::nullopt;
    return to_utf8(buf, static_cast<int>(n));
}

}  // namespace vornek::platform
