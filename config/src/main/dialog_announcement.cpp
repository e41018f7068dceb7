/*
 * Shows the current announcement in an overlay until it is acknowledged. The body only sets a flag
 * on the click; the window function acts on it after the overlay has ended.
 */
#include "common/text.hpp"
#include "main/widgets.hpp"
#include "main/window_dialogs.hpp"
#include "main/window_style.hpp"

namespace vornek::window {

void announcement_body(const update::Announcement& a, bool& got_it, const app::Palette& p) {
    if (!a.date.empty()) {
        label(a.date, TextStyle::Small, to_u32(p.weak_text));
        vspace(4.0f);
    }
    // The severity is compared without regard to ASCII case; other values draw no heading.
    if (iequals_ascii(a.severity, "warn")) {
        label("\u26a0 Important", TextStyle::SmallStrong, to_u32(current_theme().warn_text));
        vspace(2.0f);
    }
    wrapped_label(a.body);
    vspace(10.0f);
    ImGui::SetCursorScreenPos(ImVec2(right_edge() - button_width("Got it", TextStyle::Strong),
                                     ImGui::GetCursorScreenPos().y));
    if (primary_button("got_it", "Got it", true, p)) got_it = true;
}

void announcement_window(app::App& app, const app::Palette& p) {
    if (!app.announcement) return;
    bool got_it = false;
    if (begin_overlay("announcement", app.announcement->title, 420.0f)) {
        announcement_body(*app.announcement, got_it, p);
    }
    end_overlay();
    // The body reads the announcement by reference, so it is acknowledged only after drawing ends.
    if (got_it) app.acknowledge_announcement();
}

}  // namespace vornek::window
