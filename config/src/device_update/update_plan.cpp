/*
 * Decides which firmware steps a unit needs and in what order. The unit's versions and security
 * state are read first, then next_update_step picks one step from that state and the published
 * firmware, or refuses with a reason. plan_update repeats that choice on a copy of the state,
 * pretending each step has succeeded, so the whole plan is known before anything is sent. Only the
 * reading part talks to the device; the planning is pure computation.
 */
#include "device_update/update_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "unit/firmware_version.hpp"
#include "unit/link_texts.hpp"
#include "update/version.hpp"

namespace vornek {
namespace {

using std::chrono::seconds;

constexpr std::uint8_t kStatusDeviceInUse = 0x0E;
constexpr seconds kBusyGiveUp{360};
constexpr seconds kBusyRetryPause{2};
constexpr seconds kSecurityRetryPause{1};
// One pass for each of the three kinds of step, and one more to find that nothing is left.
constexpr int kPlanPasses = 4;

// All five bits must be set for a unit to count as locked.
constexpr std::uint32_t kLockedMask = 0x1F;
constexpr std::uint32_t kCommissioningBegun = 0x80;
constexpr std::uint32_t kCommissioningDone = 0x04;
constexpr std::uint32_t kEspWithoutUsbUpdate = pack_version(1, 0, 7);
constexpr std::uint32_t kDefaultMinEsp = pack_version(1, 0, 8);

bool is_busy(const LinkError& e) {
    return e.kind == LinkError::Kind::Status && e.status == kStatusDeviceInUse;
}

// GET_VERSION until it is no longer refused as busy, or 360 s of refusals.
Result<UnitVersions> read_versions(Device& device, const UpdateCallback& progress,
                                   const UnitClock& clock) {
    // The time limit runs from before the first request, so it includes the time the requests
    // themselves take.
    const auto start = clock.now();
    for (;;) {
        auto versions = get_version(device);
        if (versions) return versions.value();
        const auto waited = std::chrono::duration_cast<seconds>(clock.now() - start);
        // Only a busy status is worth waiting for; any other error ends the wait at once, and so
        // does a busy one after 360 s.
        if (!is_busy(versions.error()) || waited >= kBusyGiveUp) {
            return fail(fmt::format("reading the unit: {}", request_error_text(versions.error())));
        }
        // With a 2 s pause between tries, this holds for the first refusal at most, so the notice
        // is not repeated.
        if (waited < seconds{1} && progress) {
            progress(UpdateEvent::detail(
                "an STM32 write is in progress on this unit; waiting for it to finish"));
        }
        clock.sleep(kBusyRetryPause);
    }
}

// The rules for a locked unit that cannot decrypt updates yet.
Result<std::optional<UpdateStep>> step_without_decryption(std::uint32_t esp,
                                                          const update::Firmware& firmware) {
    // Tested before the published firmware is looked at, so this version gets the same answer
    // whatever has been published.
    if (esp == kEspWithoutUsbUpdate) {
        return fail(
            "ESP 1.0.7 cannot take a firmware update over USB: return the unit for service");
    }
    if (!firmware.esp_bootstrap) {
        return fail(
            fmt::format("no update has been published yet for units on ESP {}", version_text(esp)));
    }
    // A min_esp that cannot be parsed falls back to 1.0.8.
    const std::uint32_t min_esp =
        parse_version(firmware.esp_bootstrap->min_esp).value_or(kDefaultMinEsp);
    if (esp >= min_esp) return std::optional<UpdateStep>{UpdateStep::Bootstrap};
    return fail(
        fmt::format("ESP {} is too old to take an update over USB: return the unit for service",
                    version_text(esp)));
}

std::optional<UpdateStep> step_with_decryption(const UnitVersions& v,
                                               const update::Firmware& firmware) {
    // The ESP goes first: with both parts out of date, the STM32 step is offered once the ESP is
    // no longer older than the published version.
    if (firmware.esp && is_published_newer(firmware.esp->version, v.esp)) return UpdateStep::Esp;
    if (!firmware.stm32_field) return std::nullopt;
    // A unit that reports no STM32 version takes the published one, whatever it is.
    if (v.stm32 == 0 || is_published_newer(firmware.stm32_field->version, v.stm32)) {
        return UpdateStep::Stm32;
    }
    return std::nullopt;
}

// Changes the simulated state as a successful step would change the unit, so that the next pass
// sees its effect.
void apply_step(UnitUpdateState& state, UpdateStep step, std::uint32_t version) {
    switch (step) {
        case UpdateStep::Bootstrap:
            state.versions.esp = version;
            // Without this flag the next pass would take the branch for units that cannot decrypt,
            // and the Esp and Stm32 steps could not follow a Bootstrap.
            state.versions.flags |= kVersionFlagDecrypts;
            break;
        case UpdateStep::Esp:
            state.versions.esp = version;
            break;
        case UpdateStep::Stm32:
            state.versions.stm32 = version;
            break;
    }
}

}  // namespace

std::string_view step_name(UpdateStep step) {
    switch (step) {
        case UpdateStep::Bootstrap:
            return "Bootstrap";
        case UpdateStep::Esp:
            return "Esp";
        case UpdateStep::Stm32:
            return "Stm32";
    }
    return "?";
}

std::string_view step_label(UpdateStep step) {
    switch (step) {
        case UpdateStep::Bootstrap:
            return "installing the update loader on the ESP";
        case UpdateStep::Esp:
            return "updating the ESP firmware";
        case UpdateStep::Stm32:
            return "updating the STM32 firmware";
    }
    return "?";
}

bool UpdatePlan::contains(UpdateStep step) const {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

std::string plan_text(const UpdatePlan& plan) {
    std::string text = "[";
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        if (i > 0) text += ", ";
        text += step_name(plan.steps[i]);
    }
    text += "]";
    return text;
}

// Blocks for up to about six minutes while the unit is busy. Versions are read first, so the
// security query is sent after the unit has stopped refusing.
Result<UnitUpdateState> read_unit_for_update(Device& device, const UpdateCallback& progress,
                                             const UnitClock& clock) {
    auto versions = read_versions(device, progress, clock);
    if (!versions) return std::move(versions).take_error();
    auto security = get_security(device);
    if (!security) {
        // The first failure is dropped; the second one speaks for both.
        clock.sleep(kSecurityRetryPause);
        security = get_security(device);
        if (!security) return std::move(security).take_error();
    }
    // The security value may itself be empty even though the query succeeded; next_update_step
    // treats that as firmware too old to be locked.
    return UnitUpdateState{security.value(), versions.value()};
}

Result<std::optional<UpdateStep>> next_update_step(const UnitUpdateState& state,
                                                   const update::Firmware& firmware) {
    // Has to come before the flags are read, as there are none to read without a security value.
    if (!state.security) {
        return fail(
            "this unit is not locked (its firmware predates 1.0.7): update it with the VORNEK "
            "commissioning app");
    }
    const std::uint32_t flags = state.security->flags;
    if ((flags & kLockedMask) != kLockedMask) {
        // Flags 0x9B lack 0x04 but have 0x80, so commissioning was begun and not finished; flags
        // 0x1B have neither and get the plain "not locked" answer.
        if ((flags & kCommissioningBegun) != 0 && (flags & kCommissioningDone) == 0) {
            return fail(
                "commissioning was not finished on this unit: finish it with the VORNEK "
                "commissioning app");
        }
        return fail("this unit is not locked: update it with the VORNEK commissioning app");
    }
    if (state.versions.decrypts_updates()) {
        return step_with_decryption(state.versions, firmware);
    }
    return step_without_decryption(state.versions.esp, firmware);
}

// An empty plan is a success and means the unit is up to date. For a locked unit on ESP 1.0.8 that
// cannot decrypt, with a 1.1.0 bootstrap, ESP 1.2.0 and a newer STM32 image published, the passes
// add Bootstrap, Esp and Stm32, and the fourth finds nothing more.
Result<UpdatePlan> plan_update(const UnitUpdateState& state, const update::Firmware& firmware) {
    UnitUpdateState simulated = state;
    UpdatePlan plan;
    for (int pass = 0; pass < kPlanPasses; ++pass) {
        auto next = next_update_step(simulated, firmware);
        if (!next) {
            // A refusal counts only on the first pass, where it concerns the real unit. Later it
            // concerns a simulated state, so the steps found so far are kept.
            if (plan.empty()) return std::move(next).take_error();
            break;
        }
        // A step that comes up again ends the plan. An STM32 version that packs to 0 would
        // otherwise be chosen on each pass, since 0 also means no version reported.
        if (!*next || plan.contains(**next)) break;
        const UpdateStep step = **next;
        const auto version = published_version(step, firmware);
        // next_update_step offers a step only when its image is published, so an empty result here
        // can only come from text that did not parse.
        if (!version) return fail("the published firmware has a malformed version");
        apply_step(simulated, step, *version);
        plan.steps.push_back(step);
    }
    return plan;
}

// Empty both when no image is published for the step and when its version text cannot be parsed;
// the caller cannot tell the two apart.
std::optional<std::uint32_t> published_version(UpdateStep step, const update::Firmware& firmware) {
    const std::string* text = nullptr;
    switch (step) {
        case UpdateStep::Bootstrap:
            if (firmware.esp_bootstrap) text = &firmware.esp_bootstrap->version;
            break;
        case UpdateStep::Esp:
            if (firmware.esp) text = &firmware.esp->version;
            break;
        case UpdateStep::Stm32:
            if (firmware.stm32_field) text = &firmware.stm32_field->version;
            break;
    }
    if (!text) return std::nullopt;
    return parse_version(*text);
}

bool is_published_newer(std::string_view published, std::uint32_t installed) {
    // The installed version is turned back into text because is_newer compares two version texts.
    return update::is_newer(published, version_text(installed));
}

}  // namespace vornek
