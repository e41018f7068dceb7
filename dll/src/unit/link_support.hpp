#pragma once
// Opening a unit's COM port, finding it again after a restart, and one checked request.
//
// Everything runs on the caller's thread and blocks it; the caller owns every Device
// returned. The waits go through a UnitEnv so tests can run them in virtual time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "device/device.hpp"
#include "discover/find_units.hpp"
#include "unit/identity.hpp"
#include "unit/unit_clock.hpp"

namespace vornek {

struct UnitEnv {
    UnitClock clock;
    std::function<std::vector<UsbUnitPort>()> list_ports;  // never fails
    // An open serial link on the named port, or the I/O failure text.
    std::function<Result<std::unique_ptr<Transport>>(const std::string& port_name)> open_link;
};

// find_units, open_serial into a SerialLink, and the system clock.
UnitEnv system_unit_env();

// Opens the port, retrying every 500 ms for 5 s; fails with "{port}: {I/O failure}".
Result<Device> open_unit(const std::string& port_name, const UnitEnv& env = system_unit_env());

// With a serial number: the first listed port with that serial number, whatever its name.
// Without: the first listed port of exactly that name.
std::optional<std::string> find_port(const std::string& port_name,
                                     const std::optional<std::string>& serial_number,
                                     const UnitEnv& env = system_unit_env());

struct ReturnedUnit {
    Device device;
    std::string port_name;  // may differ from the old one when followed by serial number
    UnitVersions versions;
};

// After a restart: waits up to 10 s for the port to go, up to 40 s for it to come back,
// then reopens it and reads its versions (12 s).
Result<ReturnedUnit> wait_for_unit_to_return(const std::string& port_name,
                                             const std::optional<std::string>& serial_number,
                                             const UnitEnv& env = system_unit_env());

// Device::request on channel 0; a failure becomes its request_error_text.
Result<Reply> request_checked(Device& device, std::uint8_t cmd, ByteView payload,
                              std::uint32_t timeout_ms);

}  // namespace vornek
