#pragma once
// Everything the App reaches outside itself, as replaceable functions: the USB scan,
// the two link openers, the update check, the installer, the firmware update and how a
// worker thread starts. system_seams() gives the real ones; tests hand in their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "device/transport.hpp"
#include "device_update/update_event.hpp"
#include "device_update/update_plan.hpp"
#include "device_update/update_run.hpp"
#include "discover/find_units.hpp"
#include "main/ui_message.hpp"
#include "tcp/tcp_link.hpp"
#include "unit/identity.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"

namespace vornek::app {

// The steps still to do, or the refusal text. Pure; runs on the window's thread.
using PlanFn = std::function<Result<UpdatePlan>(const UnitUpdateState&, const update::Firmware&)>;

struct DeviceUpdateJob {
    std::optional<Device> link;
    std::string port_name;
    std::optional<std::string> serial_number;
    update::Firmware firmware;
};

// Runs the whole firmware update on the calling (worker) thread and hands the link back.
using DeviceUpdateFn =
    std::function<UpdateOutcome(DeviceUpdateJob job, const UpdateCallback& events)>;

struct AppSeams {
    std::function<std::vector<UsbUnitPort>()> list_units;
    // An open serial link with the unit's settings, or the I/O failure text.
    std::function<Result<std::unique_ptr<Transport>>(const std::string& port_name)> open_serial;
    TcpConnector tcp_connector;
    // manifest_url then fetch_manifest; runs on a worker thread.
    std::function<Result<update::Manifest>()> check_for_updates;
    update::InstallerSeams installer;
    PlanFn plan_update;
    DeviceUpdateFn run_device_update;
    // Starts the job on a detached thread of its own.
    std::function<void(std::function<void()> job)> spawn;
};

AppSeams system_seams();

}  // namespace vornek::app
