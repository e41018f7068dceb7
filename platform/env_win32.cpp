/*
 * Reads environment variables and the temporary folder through the wide Windows calls and hands
 * them out as UTF-8. Names are widened on the way in, and results pass through one strict
 * conversion on the way out. A value that cannot be converted counts as unset, while the folder
 * falls back to the current one.
 */
#include <windows.h>

#include <vector>

#include "platform/env.hpp"

namespace vornek::platform {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // The first call only measures and the second fills; with an explicit length no terminator is
    // counted.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Strict: unpaired surrogates give nothing.
std::optional<std::string> narrow_strict(const wchar_t* w, int len) {
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (len == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, len, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, len, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
    const std::wstring wname = widen(name);
    const DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (need == 0) {
        // Set but empty is still a value.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // The size query counts the terminator but the successful read does not: "abc" gives need = 4
    // and got = 3. A got of need or more means the value grew between the two calls.
    std::vector<wchar_t> buf(need);
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), need);
    if (got == 0 || got >= need) return std::nullopt;
    return narrow_strict(buf.data(), static_cast<int>(got));
}

std::string temp_dir() {
    // GetTempPath2W (newer systems) gives a folder that SYSTEM processes do not share.
    using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
    // Looked up at run time, because a direct import would stop the program from loading on
    // systems without the function. The choice is made once and kept.
    static const TempPathFn temp_path = [] {
        const HMODULE k = GetModuleHandleW(L"kernel32.dll");
        FARPROC f = k != nullptr ? GetProcAddress(k, "GetTempPath2W") : nullptr;
        return f != nullptr ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(f))
                            : &GetTempPathW;
    }();
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = temp_path(MAX_PATH + 1, buf);
    // A result above the size passed in is the length required, not a length written, so buf must
    // not be read then.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    // Trimming stops at three characters: "C:\Temp\" loses its separator, but "C:\" keeps it, as
    // "C:" alone means the current folder of that drive.
    auto s = narrow_strict(buf, static_cast<int>(n)).value_or(".");
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

}  // namespace vornek::platform
