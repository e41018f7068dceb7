#pragma once
// One open serial port: 8 data bits, no parity, one stop bit, no flow control, raw.
//
// A port has a single time-out that bounds each wait of a read, a write or a flush.
// Opening is exclusive: a second open of the same port fails while this one is open.
// Not thread-safe; one thread uses a port at a time. Moving transfers ownership.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/os_error.hpp"

namespace vornek::platform {

class SerialPort {
  public:
    // Opens `name` (a device path on POSIX, a COM name on Windows) at `baud` with the
    // given time-out. Fails with the OS's text; a port in use fails too.
    static OsResult<SerialPort> open(const std::string& name, std::uint32_t baud,
                                     std::uint32_t timeout_ms);

    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    OsStatus set_timeout(std::uint32_t ms);
    std::uint32_t timeout_ms() const { return timeout_ms_; }

    // Writes every byte; a stall longer than the time-out fails with kind timed_out.
    OsStatus write_all(std::span<const std::uint8_t> bytes);

    // Waits, at most the time-out, until what was written has left the PC.
    OsStatus flush();

    // Reads once: 1 to buf.size() bytes (0 only for an empty buf), or a timed_out
    // failure when nothing arrived within the time-out.
    OsResult<std::size_t> read(std::span<std::uint8_t> buf);

    // Bytes received and not read yet; never waits.
    OsResult<std::size_t> bytes_waiting();

    // Discards what has been received and not read.
    OsStatus clear_input();

  private:
    SerialPort(std::intptr_t handle, std::uint32_t timeout_ms)
        : handle_(handle), timeout_ms_(timeout_ms) {}
    void close();

    std::intptr_t handle_;  // a file descriptor on POSIX, a HANDLE on Windows
    std::uint32_t timeout_ms_;
};

}  // namespace vornek::platform
