/*
 * Draws the app and firmware versions and the buttons that check for, download and install
 * updates. What can be shown was settled beforehand in App::frame_view, so this code mostly tests
 * optionals and the plan's kind. Each click leaves one request in action for the caller to carry
 * out.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {
namespace {

using Kind = app::UiAction::Kind;

void versions_grid(const app::FrameView& v, const app::Palette& p) {
    // When begin_grid returns false the function leaves without end_grid, which is reached only
    // for a grid that was begun.
    if (!begin_grid("software", {"This app", "Latest", "This unit", "Firmware (latest)"})) return;
    grid_label("This app", p);
    value_chip(app::kProgramVersion, p);
    if (v.update_available) {
        flow_next(text_width("update available") + 16.0f);
        chip("update available", p);
    }
    // Rows for values not known yet are left out, so the grid grows as the manifest and the
    // identity arrive.
    if (v.installer_version) {
        grid_label("Latest", p);
        value_chip(*v.installer_version, p);
    }
    if (v.unit_versions_text) {
        grid_label("This unit", p);
        value_chip(*v.unit_versions_text, p);
    }
    if (v.latest_firmware_text) {
        grid_label("Firmware (latest)", p);
        value_chip(*v.latest_firmware_text, p);
    }
    end_grid();
}

void firmware_part(const app::FrameView& v, std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    const ImU32 weak = to_u32(p.weak_text);
    // Only Steps gets past the switch; the other kinds draw at most one line and return.
    switch (v.plan.kind) {
        case app::PlanView::Kind::NotApplicable:
            return;
        case app::PlanView::Kind::UpToDate:
            vspace(6.0f);
            wrapped_label("The unit's firmware is up to date.", TextStyle::Body, weak);
            return;
        case app::PlanView::Kind::PlanFailed:
            vspace(6.0f);
            wrapped_label(fmt::format("Device update: {}.", v.plan.text), TextStyle::Body, weak);
            return;
        case app::PlanView::Kind::Steps:
            break;
    }
    vspace(8.0f);
    wrapped_label(fmt::format("Device update: {}.", v.plan.text));
    if (!v.firmware_notes.empty()) wrapped_label(v.firmware_notes, TextStyle::Body, weak);
    vspace(4.0f);
    if (v.plan.over_usb) {
        // Together with the USB test above, these are the conditions behind banner_enabled in
        // frame_view. The button is drawn at once but stays disabled until the offer delay has
        // passed and no long job is running.
        if (primary_button("update_firmware", "Update device firmware",
                           !v.long_job_running && v.offer_ready, p)) {
            action = app::UiAction::of(Kind::UpdateDeviceFirmware);
        }
    } else {
        wrapped_label("Connect the unit by USB to update its firmware.", TextStyle::Body, weak);
    }
}

}  // namespace

void software_card(const app::App& app, const app::FrameView& v,
                   std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    begin_frame(card_frame(p));
    card_header("Software", p);
    align_right(button_width("Check for updates", TextStyle::Strong));
    if (primary_button("check_updates", "Check for updates", true, p)) {
        action = app::UiAction::of(Kind::CheckForUpdates);
    }
    vspace(6.0f);
    versions_grid(v, p);
    if (app.status_line) {
        vspace(4.0f);
        wrapped_label(*app.status_line, TextStyle::Body, to_u32(p.weak_text));
    }
    // frame_view sets both from the same manifest entry; testing the version as well keeps the
    // dereference below valid on its own terms.
    if (v.update_available && v.installer_version) {
        vspace(8.0f);
        if (primary_button("install", "Install " + *v.installer_version, !v.long_job_running, p)) {
            action = app::UiAction::of(Kind::DownloadInstaller);
        }
    }
    firmware_part(v, action);
    end_frame();
}

}  // namespace vornek::window
