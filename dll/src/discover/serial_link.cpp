/*
 * Opens the unit's serial port and moves bytes over it, passing platform errors on as texts. Reads
 * and writes share the port's single time-out setting, so each sets its own before the transfer.
 */
#include "discover/serial_link.hpp"

#include <algorithm>

namespace vornek {

Result<platform::SerialPort> open_serial(const std::string& port_name) {
    auto port = platform::SerialPort::open(port_name, kSerialBaud, kSerialTimeoutMs);
    if (!port) return fail(port.error().text);
    // Stale bytes from before the open would only confuse the first reply.
    (void)port->clear_input();
    return std::move(port).value();
}

bool is_read_timeout(const platform::OsError& e) {
    return e.kind == platform::ErrorKind::timed_out;
}

Status SerialLink::serial_write(std::span<const std::uint8_t> bytes) {
    (void)port_.set_timeout(kSerialWriteTimeoutMs);
    if (auto st = port_.write_all(bytes); !st) return fail(st.error().text);
    // A failed flush fails the whole write, even though the port took the bytes.
    if (auto st = port_.flush(); !st) return fail(st.error().text);
    return {};
}

Result<std::span<const std::uint8_t>> SerialLink::serial_read_timeout(std::uint32_t ms) {
    // With nothing waiting this returns without blocking; otherwise a 1 ms read collects what is
    // there.
    if (ms == 0) {
        auto waiting = port_.bytes_waiting();
        if (!waiting) return fail(waiting.error().text);
        if (*waiting == 0) return std::span<const std::uint8_t>{};
        ms = 1;
    }
    (void)port_.set_timeout(std::min(ms, kSerialTimeoutMs));
    auto n = port_.read(buf_);
    if (!n) {
        // Silence is a normal outcome and gives an empty view; other errors fail.
        if (is_read_timeout(n.error())) return std::span<const std::uint8_t>{};
        return fail(n.error().text);
    }
    return std::span<const std::uint8_t>(buf_.data(), *n);
}

}  // namespace vornek
