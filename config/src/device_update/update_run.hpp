#pragma once
// The unit firmware update over USB: plan, downloads, then one step after another with
// the unit read again before each, restarts and version checks.

#include <optional>
#include <string>

#include "device/device.hpp"
#include "device_update/update_event.hpp"
#include "unit/link_support.hpp"
#include "update/download.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"

namespace vornek {

// What the run waits on, lists, opens and downloads with; tests hand in their own.
struct UpdateEnv {
    UnitEnv unit;
    update::ClientSettings http;
};

// The system clock, port list and opener, and the built-in HTTPS settings.
UpdateEnv system_update_env();

struct UpdateOutcome {
    bool ok = false;
    std::string text;  // the summary on success, the failure text otherwise
    // Always present after a success; absent after a failure while the unit was restarting.
    std::optional<Device> link;
    std::string port_name;  // where the unit is now
};

// Runs the whole update on the calling thread and owns the link meanwhile. The callback
// is called on this thread, in the order of the events.
UpdateOutcome update_device(std::optional<Device> link, std::string port_name,
                            std::optional<std::string> serial_number,
                            const update::Firmware& firmware, const UpdateCallback& progress,
                            const UpdateEnv& env = system_update_env());

// The download progress of step index of count steps, as one Fraction across all downloads.
update::ProgressFn step_fraction(std::size_t index, std::size_t count,
                                 const UpdateCallback& progress);

}  // namespace vornek
