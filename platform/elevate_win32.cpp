/*
 * Writes a file to disk and asks the Windows shell to run a program elevated. Paths come in as
 * UTF-8 and are widened before the system calls. Saving closes its unshared handle on success and
 * on failure alike, so the file is no longer held when a start follows.
 */
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "platform/elevate.hpp"
#include "platform/os_error_win32.hpp"

namespace vornek::platform {
namespace {

std::string error_text(DWORD code) {
    return win32::error_from_code(code).text;
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name; a separator in front would point at the root of the
    // current drive.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

Status save_file(const std::string& path, ByteView data) {
    const std::wstring wpath = win32::widen(path);
    // No sharing: a file still held by a running installer makes this fail.
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three writes.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) {
            // Read before CloseHandle, which may replace the thread's last error.
            const DWORD e = GetLastError();
            CloseHandle(h);
            return fail(error_text(e));
        }
        // A write that succeeds with no bytes would otherwise repeat forever.
        if (wrote == 0) {
            CloseHandle(h);
            return fail("nothing was written");
        }
        done += wrote;
    }
    if (!CloseHandle(h)) return fail(error_text(GetLastError()));
    return {};
}

ElevatedStart start_elevated(const std::string& path) {
    const std::wstring wpath = win32::widen(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Makes the call complete its work before returning, so it does not depend on this thread
    // living on or pumping messages.
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    // Borrowed pointer: wpath has to live until ShellExecuteExW returns.
    info.lpFile = wpath.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return ElevatedStart{true, 0};
    // A declined prompt arrives here as 1223, which is kElevationDeclined.
    return ElevatedStart{false, static_cast<std::uint32_t>(GetLastError())};
}

}  // namespace vornek::platform
