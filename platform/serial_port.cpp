// Ownership of the port handle; each OS file supplies open() and close().
#include "platform/serial_port.hpp"

namespace vornek::platform {

SerialPort::SerialPort(SerialPort&& other) noexcept
    : handle_(other.handle_), timeout_ms_(other.timeout_ms_) {
    other.handle_ = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        timeout_ms_ = other.timeout_ms_;
        other.handle_ = -1;
    }
    return *this;
}

SerialPort::~SerialPort() {
    close();
}

}  // namespace vornek::platform
