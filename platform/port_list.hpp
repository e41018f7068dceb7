#pragma once
// The serial ports of this PC, with the USB identity of those on USB.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vornek::platform {

struct UsbPortInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> product;
};

struct PortInfo {
    std::string name;                // as it is opened: /dev/ttyACM0, COM7
    std::optional<UsbPortInfo> usb;  // present exactly for USB ports
};

// All serial ports, sorted by name. Fails only when the system list cannot be read.
Result<std::vector<PortInfo>> list_serial_ports();

// Linux only: the same list read from a sysfs tree at `sysfs_root` (normally "/sys"),
// so that tests can walk a fake tree. Names are "/dev/" and the tty's name.
Result<std::vector<PortInfo>> list_serial_ports_in(const std::string& sysfs_root);

}  // namespace vornek::platform
