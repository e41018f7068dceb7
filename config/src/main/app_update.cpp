// The per-frame values the cards are drawn from, with the firmware offer and its timer.

#include <fmt/format.h>

#include <chrono>

#include "main/app.hpp"
#include "update/version.hpp"

namespace vornek::app {
namespace {

// The Bluetooth card's note words this bound as firmware 1.0.4, so the two have to be changed
// together.
constexpr std::uint32_t kFirstReadablePasskeyEsp = 0x010004;
constexpr double kOfferDelaySeconds = 0.6;
// The same length as kOfferDelaySeconds, in milliseconds, so that the requested repaint falls
// about when the delay runs out.
constexpr std::chrono::milliseconds kOfferRepaint{600};

// A planned step whose image is absent from the manifest shows a question mark instead of
// dereferencing an empty optional.
template <class Image>
std::string image_version(const std::optional<Image>& image) {
    return image ? image->version : std::string("?");
}

// Joins the steps in plan order into one phrase without a final stop, for example "update loader
// (ESP 1.1.0), then ESP 1.2.0, then STM32 1.3.0". The software card adds the lead-in and the full
// stop.
std::string step_text(const UpdatePlan& plan, const update::Firmware& fw) {
    std::string out;
    for (const UpdateStep step : plan.steps) {
        if (!out.empty()) out += ", then ";
        switch (step) {
            case UpdateStep::Bootstrap:
                out += fmt::format("update loader (ESP {})", image_version(fw.esp_bootstrap));
                break;
            case UpdateStep::Esp:
                out += fmt::format("ESP {}", image_version(fw.esp));
                break;
            case UpdateStep::Stm32:
                out += fmt::format("STM32 {}", image_version(fw.stm32_field));
                break;
        }
    }
    return out;
}

std::string latest_firmware(const update::Firmware& fw) {
    return fmt::format("ESP {} / STM32 {}", fw.esp ? fw.esp->version : std::string("-"),
                       fw.stm32_field ? fw.stm32_field->version : std::string("-"));
}

}  // namespace

// Works the plan out afresh on each call from the identity, the connection and the manifest; if
// one of these or the firmware entry is absent, a default view is returned.
PlanView App::plan_view() const {
    if (!identity || !connection || !manifest || !manifest->firmware) return {};
    // The lock state is a result of its own and can fail while the rest of the identity was read.
    // It must be tested before it is dereferenced for the plan input below.
    if (!identity->security) {
        return PlanView{PlanView::Kind::PlanFailed,
                        fmt::format("could not read the unit's lock state ({}); press Refresh",
                                    identity->security.error()),
                        false};
    }
    const UnitUpdateState input{
        *identity->security,
        UnitVersions{identity->esp, identity->stm32, identity->flags, identity->hw_rev}};
    auto plan = seams.plan_update(input, *manifest->firmware);
    if (!plan) return PlanView{PlanView::Kind::PlanFailed, plan.error(), false};
    // An empty plan means there is nothing to do. Testing it here ensures that a Steps view has at
    // least one step to describe.
    if (plan->empty()) return PlanView{PlanView::Kind::UpToDate, {}, false};
    // Over WiFi the steps are still described, but over_usb is false and the card asks for a USB
    // connection in place of the button.
    return PlanView{PlanView::Kind::Steps, step_text(*plan, *manifest->firmware),
                    !connection_over_wifi};
}

// Holds the update button back until the offer has been on screen for a while. State 0 is idle, 1
// has noted the frame the steps appeared in, and 2 is timing. If that was frame 100 and frame 101
// comes at 12.0 s, the result is true from 12.6 s on.
bool App::run_offer_timer(bool steps) {
    if (!steps) {
        // Losing the steps rewinds the timer, so the next offer waits out the full delay again.
        offer_timer = 0;
        return false;
    }
    UiHost& host = *gui_context;
    bool ready = false;
    if (offer_timer == 1) {
        // The clock starts in a later frame than the one that armed it, so a second call within
        // the same frame does not move the timer on.
        if (host.frame_number() != offer_frame) {
            offer_timer = 2;
            offer_time = host.input_time();
        }
    } else if (offer_timer == 2) {
        ready = host.input_time() - offer_time >= kOfferDelaySeconds;
    } else {
        offer_timer = 1;
        offer_frame = host.frame_number();
    }
    // Without this the button would wait for the user's next input to become enabled.
    if (!ready) host.request_repaint(kOfferRepaint);
    return ready;
}

// Gathers the values the cards read, and advances the offer timer as it does so, which is why it
// is not const. The plan has to come before the timer, and the timer before banner_enabled, since
// each feeds the next.
FrameView App::frame_view() {
    FrameView v;
    v.palette = palette_for(gui_context->dark_in_force());
    v.connected = connection.has_value();
    v.connected_over_usb = v.connected && !connection_over_wifi;
    v.passkey_readable = identity && identity->esp >= kFirstReadablePasskeyEsp;
    v.random_passkey_allowed = v.connected_over_usb && v.passkey_readable;
    v.long_job_running = progress.has_value();
    v.plan = plan_view();
    v.offer_ready = run_offer_timer(v.plan.kind == PlanView::Kind::Steps);
    v.banner_enabled = v.plan.over_usb && v.offer_ready && !v.long_job_running;
    // Without firmware in the manifest these fields keep their defaults, and the software card
    // leaves the matching rows and notes out.
    if (manifest && manifest->firmware) {
        v.firmware_notes = manifest->firmware->notes;
        v.latest_firmware_text = latest_firmware(*manifest->firmware);
    }
    if (manifest && manifest->installer) {
        v.installer_version = manifest->installer->version;
        v.update_available = update::is_newer(manifest->installer->version, kProgramVersion);
    }
    if (identity) {
        v.unit_versions_text = fmt::format("ESP {} / STM32 {}", ui_version_text(identity->esp),
                                           ui_version_text(identity->stm32));
    }
    return v;
}

}  // namespace vornek::app
