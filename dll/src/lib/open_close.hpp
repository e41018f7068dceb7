#pragma once
// PassThruOpen, PassThruClose and VornekDeviceTarget behind the exports, with the system
// facilities they use passed in, so tests can swap the USB lister, the connectors and the
// PC WiFi tuning.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Ahead of common/result.hpp: LinkError::Kind::Status would otherwise shadow vornek::Status.
#include "common/result.hpp"
#include "device/link_error.hpp"
#include "device/transport.hpp"
#include "discover/find_units.hpp"
#include "lib/selection.hpp"
#include "tcp/socket_addr.hpp"

namespace vornek::lib {

struct OpenSeams {
    std::function<std::vector<UsbUnitPort>()> find_units;
    std::function<Result<std::unique_ptr<Transport>>(const std::string& port)> open_serial;
    std::function<Result<std::unique_ptr<Transport>>(const SocketAddr& to)> connect_tcp;
    // The PC WiFi tuning; each gives its warning texts.
    std::function<std::vector<std::string>(std::uint32_t device_id)> wifi_opened;
    std::function<std::vector<std::string>(std::uint32_t device_id)> wifi_closed;
};

// The real facilities. Created on first use, never destroyed.
const OpenSeams& system_seams();

// VORNEK_J2534_DEVICE, the file-name word and vornek_j2534.cfg beside the library.
TargetSources system_sources();

// The value of the first device setting in vornek_j2534.cfg in the folder of the file at
// `library_path`; nothing when there is no folder, no readable file or no setting.
std::optional<std::string> config_beside(const std::string& library_path);

// PassThruOpen after its pointer check: a status, and the DeviceID on success.
std::uint32_t open_device(const char* name, std::uint32_t& device_id, const OpenSeams& seams,
                          const std::function<TargetSources()>& sources);

std::uint32_t close_device_call(std::uint32_t device_id, const OpenSeams& seams);

// VornekDeviceTarget.
std::uint32_t device_target(std::uint32_t device_id, char* out, unsigned long size);

}  // namespace vornek::lib
