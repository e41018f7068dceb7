/*
 * Draws the framed banner that offers a firmware update, with its button, a line of plan text and
 * optional release notes. A click is only reported through a flag, so the caller decides what to
 * do with it.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {

void update_banner(const app::FrameView& v, bool dark, bool& pressed) {
    const app::Palette& p = v.palette;
    FrameStyle style = card_frame(p);
    style.fill = to_u32(app::banner_fill(dark));
    style.outline = to_u32(p.accent);
    begin_frame(style);
    ImGui::AlignTextToFramePadding();
    status_dot(to_u32(p.accent));
    ImGui::SameLine();
    label("A firmware update is available for this unit", TextStyle::Strong);
    align_right(button_width("Update device", TextStyle::Strong));
    // The flag is set on a click and otherwise left alone, so the caller has to start it as false.
    if (primary_button("banner_update", "Update device", v.banner_enabled, p)) pressed = true;
    vspace(4.0f);
    const std::string text =
        v.plan.over_usb ? fmt::format("Please update the device: {}.", v.plan.text)
                        : fmt::format("Connect the unit by USB to update it: {}.", v.plan.text);
    wrapped_label(text);
    if (!v.firmware_notes.empty())
        wrapped_label(v.firmware_notes, TextStyle::Body, to_u32(p.weak_text));
    end_frame();
}

}  // namespace vornek::window
