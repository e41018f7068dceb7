#pragma once
// The Transport over a serial port, and opening a port with the unit's settings.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "device/transport.hpp"
#include "platform/os_error.hpp"
#include "platform/serial_port.hpp"

namespace vornek {

inline constexpr std::uint32_t kSerialBaud = 921600;
inline constexpr std::uint32_t kSerialTimeoutMs = 50;  // the port's time-out after opening
inline constexpr std::uint32_t kSerialWriteTimeoutMs = 5000;

// Opens the port at 921600 baud 8N1 with a 50 ms time-out and discards pending input.
// Fails with the platform's text (a port in use fails too). Keeps no state.
Result<platform::SerialPort> open_serial(const std::string& port_name);

// Whether a failed serial read only means that nothing arrived in time.
bool is_read_timeout(const platform::OsError& e);

// Owns the port; destroying the link closes it. One thread at a time.
class SerialLink final : public Transport {
  public:
    explicit SerialLink(platform::SerialPort port) : port_(std::move(port)) {}

    Status write_all(std::span<const std::uint8_t> bytes) override { return serial_write(bytes); }
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t ms) override {
        return serial_read_timeout(ms);
    }

    // Writes with a 5 s time-out, then flushes.
    Status serial_write(std::span<const std::uint8_t> bytes);

    // At most min(ms, 50) ms and at most 1024 bytes; 0 ms only collects what is waiting.
    // Empty: nothing arrived. The view stays valid until the next call.
    Result<std::span<const std::uint8_t>> serial_read_timeout(std::uint32_t ms);

    const platform::SerialPort& port() const { return port_; }

  private:
    platform::SerialPort port_;
    std::array<std::uint8_t, 1024> buf_{};
};

}  // namespace vornek
