/*
 * Offers an installer release in an overlay while app.offered_release() returns one. The body
 * shows the version, optional notes and two buttons that set flags. After the overlay ends, the
 * release goes to accept_update_offer or defer_update_offer; without a click neither is called.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_dialogs.hpp"

namespace vornek::window {

void update_offer_body(const update::InstallerRelease& release, bool& install, bool& later,
                       const app::Palette& p) {
    wrapped_label(
        fmt::format("VORNEK FLASHER {} is available (you have {}). It updates this app "
                    "and the J2534 driver.",
                    release.version, app::kProgramVersion));
    if (!release.notes.empty()) {
        vspace(6.0f);
        wrapped_label(release.notes, TextStyle::Small);
    }
    vspace(6.0f);
    wrapped_label(
        "Close any diagnostic or flashing software first - the installer replaces the "
        "driver it uses. Windows will ask for administrator rights.",
        TextStyle::SmallStrong);
    vspace(10.0f);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float now_w = button_width("Update now", TextStyle::Strong);
    // Starts far enough left of the right edge for both buttons and the gap SameLine adds: with
    // widths of 90 and 60 and a gap of 8, the row begins 158 before the edge.
    ImGui::SetCursorScreenPos(
        ImVec2(right_edge() - now_w - gap - button_width("Later"), ImGui::GetCursorScreenPos().y));
    if (button("later", "Later")) later = true;
    ImGui::SameLine();
    if (primary_button("update_now", "Update now", true, p)) install = true;
}

void update_offer_dialog(app::App& app, const app::Palette& p) {
    const auto release = app.offered_release();
    if (!release) return;
    bool install = false;
    bool later = false;
    if (begin_overlay("update_offer", "Update available", 420.0f)) {
        update_offer_body(*release, install, later, p);
    }
    end_overlay();
    if (install) {
        app.accept_update_offer(*release);
    } else if (later) {
        app.defer_update_offer(*release);
    }
}

}  // namespace vornek::window
