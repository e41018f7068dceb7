#pragma once
// Whether a unit may take a firmware update over USB, and which steps bring it to the
// published firmware.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "device/device.hpp"
#include "device_update/update_event.hpp"
#include "unit/identity.hpp"
#include "unit/unit_clock.hpp"
#include "update/manifest.hpp"

namespace vornek {

enum class UpdateStep : std::uint8_t { Bootstrap, Esp, Stm32 };

// "Bootstrap", "Esp", "Stm32": the step in plan listings.
std::string_view step_name(UpdateStep step);
// The stage text of the step while it runs.
std::string_view step_label(UpdateStep step);

// The steps still to do, in order, each at most once.
struct UpdatePlan {
    std::vector<UpdateStep> steps;

    bool empty() const { return steps.empty(); }
    bool contains(UpdateStep step) const;
    bool operator==(const UpdatePlan&) const = default;
};

// "[Bootstrap, Esp, Stm32]"; an empty plan is "[]".
std::string plan_text(const UpdatePlan& plan);

struct UnitUpdateState {
    std::optional<SecurityState> security;  // none: firmware predates GET_SECURITY
    UnitVersions versions;
};

// Reads the versions and the lock state. While the unit refuses GET_VERSION as busy (an
// STM32 write in progress) it tries again every 2 s for up to 360 s; only the Detail
// variant of the callback is used. Needs the Device to itself while it runs.
Result<UnitUpdateState> read_unit_for_update(Device& device, const UpdateCallback& progress,
                                             const UnitClock& clock = system_unit_clock());

// The next step for this state, none when nothing is left to do, or a refusal text.
Result<std::optional<UpdateStep>> next_update_step(const UnitUpdateState& state,
                                                   const update::Firmware& firmware);

// The whole plan, by simulating the steps on a copy of the state. Talks to no unit.
Result<UpdatePlan> plan_update(const UnitUpdateState& state, const update::Firmware& firmware);

// The packed version of the step's published image; none when the image is absent or its
// version is not a strict a.b.c.
std::optional<std::uint32_t> published_version(UpdateStep step, const update::Firmware& firmware);

// The published text is newer than the installed packed version, both read loosely.
bool is_published_newer(std::string_view published, std::uint32_t installed);

}  // namespace vornek
