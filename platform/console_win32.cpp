#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "platform/console.hpp"

namespace vornek::platform {
namespace {

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();
    return s;
}

}  // namespace

std::vector<std::string> command_line(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void attach_console() {
    const auto unbound = [](DWORD which) {
        return GetFileType(GetStdHandle(which)) == FILE_TYPE_UNKNOWN;
    };
    const bool out_unbound = unbound(STD_OUTPUT_HANDLE);
    const bool err_unbound = unbound(STD_ERROR_HANDLE);
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
    // A windowed program's C streams start unbound; redirected ones stay where they go.
    if (out_unbound) static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (err_unbound) static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

void show_error_box(const std::string& caption, const std::string& text) {
    const std::u16string wcaption = to_wide_nul(caption);
    const std::u16string wtext = to_wide_nul(text);
    // wchar_t is UTF-16 on Windows, so the units can be handed over as they are.
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wtext.c_str()),
                reinterpret_cast<const wchar_t*>(wcaption.c_str()), MB_ICONERROR);
}

}  // namespace vornek::platform
