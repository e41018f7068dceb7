#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/os_error_win32.hpp"
#include "platform/serial_port.hpp"

namespace vornek::platform {
namespace {

using Clock = std::chrono::steady_clock;

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

OsError timed_out() {
    return win32::error_from_code(ERROR_TIMEOUT);
}

// "COM7" opens as "\\.\COM7", which is required from COM10 on; a name that already has
// the prefix (or any other device path) is used as it is.
std::wstring device_path(const std::string& name) {
    std::wstring w = win32::widen(name);
    if (w.rfind(L"\\\\", 0) == 0) return w;
    return L"\\\\.\\" + w;
}

OsStatus configure(HANDLE h, std::uint32_t baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return win32::last_error();
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // Without this a line error stops every read until ClearCommError is called.
    dcb.fAbortOnError = FALSE;
    // DTR and RTS held up, as a POSIX open leaves them; neither is used for handshake.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(h, &dcb)) return win32::last_error();
    return {};
}

// A read returns as soon as any byte is there, or after ms with nothing; a write gives up
// after ms. Zero would mean "never" for writes, so they get at least 1 ms.
OsStatus apply_timeouts(HANDLE h, std::uint32_t ms) {
    COMMTIMEOUTS t{};
    if (ms == 0) {
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = std::min<DWORD>(ms, MAXDWORD - 1);
    }
    t.WriteTotalTimeoutConstant = std::max<DWORD>(ms, 1);
    if (!SetCommTimeouts(h, &t)) return win32::last_error();
    return {};
}

OsResult<COMSTAT> comm_status(HANDLE h) {
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(h, &errors, &st)) return win32::last_error();
    return st;
}

}  // namespace

OsResult<SerialPort> SerialPort::open(const std::string& name, std::uint32_t baud,
                                      std::uint32_t timeout_ms) {
    // Share mode 0: the port is ours alone until closed.
    HANDLE h = CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    SerialPort port(reinterpret_cast<std::intptr_t>(h), timeout_ms);
    if (auto st = configure(h, baud); !st) return st.error();
    if (auto st = apply_timeouts(h, timeout_ms); !st) return st.error();
    return port;
}

void SerialPort::close() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

// Called before every read and write; the system call is only made on a change.
OsStatus SerialPort::set_timeout(std::uint32_t ms) {
    if (ms == timeout_ms_) return {};
    if (auto st = apply_timeouts(as_handle(handle_), ms); !st) return st;
    timeout_ms_ = ms;
    return {};
}

OsStatus SerialPort::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), want, &written, nullptr))
            return win32::last_error();
        // A short write is how the write time-out shows.
        if (written < want) return timed_out();
        bytes = bytes.subspan(written);
    }
    return {};
}

// FlushFileBuffers can wait for ever on a USB port whose peer stopped reading, so the
// output queue is watched instead, bounded by the time-out.
OsStatus SerialPort::flush() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    for (;;) {
        auto st = comm_status(as_handle(handle_));
        if (!st) return st.error();
        if (st->cbOutQue == 0) return {};
        const auto now = Clock::now();
        if (now >= deadline) return timed_out();
        // About 11 us per byte at 921600 baud; at least 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const DWORD need = 1 + st->cbOutQue * 11 / 1000;
        Sleep(std::min<DWORD>(need, static_cast<DWORD>(left.count()) + 1));
    }
}

OsResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buf) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 20));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buf.data(), want, &got, nullptr)) return win32::last_error();
    if (got == 0) return timed_out();
    return static_cast<std::size_t>(got);
}

OsResult<std::size_t> SerialPort::bytes_waiting() {
    auto st = comm_status(as_handle(handle_));
    if (!st) return st.error();
    return static_cast<std::size_t>(st->cbInQue);
}

OsStatus SerialPort::clear_input() {
    if (!PurgeComm(as_handle(handle_), PURGE_RXCLEAR | PURGE_RXABORT)) return win32::last_error();
    return {};
}

}  // namespace vornek::platform
