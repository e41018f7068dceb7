/*
 * Draws the progress overlay for two jobs, a firmware update and an installer download, while
 * app.progress holds a value. The flag firmware_update_running chooses the text, and the stage
 * line appears only for the firmware update.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

#include "main/widgets.hpp"
#include "main/window_dialogs.hpp"

namespace vornek::window {

void progress_body(bool firmware_update, const std::string& stage, float fraction) {
    wrapped_label(firmware_update
                      ? "Updating the unit's firmware. Keep it plugged in and leave this window "
                        "open; the unit restarts on its own between steps."
                      : "Downloading the installer. Windows then asks for administrator rights, "
                        "the installer takes over, and this window closes.");
    if (firmware_update && !stage.empty()) {
        vspace(6.0f);
        wrapped_label(stage, TextStyle::Strong);
    }
    vspace(8.0f);
    // NaN counts as nothing done.
    const float f = fraction >= 0.0f ? std::min(fraction, 1.0f) : 0.0f;
    // The fraction is already held to 0..1 and the cast drops the decimals, so 0.999 shows as 99%,
    // 1.7 as 100% and -1 as 0%.
    const std::string percent = fmt::format("{}%", static_cast<int>(f * 100.0f));
    ImGui::ProgressBar(f, ImVec2(-FLT_MIN, 0.0f), percent.c_str());
    note_drawn("progress", percent);
}

void progress_window(const app::App& app) {
    if (!app.progress) return;
    if (begin_overlay("progress", "Updating", 360.0f)) {
        progress_body(app.firmware_update_running, app.stage_text, *app.progress);
    }
    end_overlay();
}

}  // namespace vornek::window
