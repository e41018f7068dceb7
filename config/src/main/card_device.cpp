/*
 * Draws the device picker with its Rescan, Connect and Disconnect buttons. The picker writes the
 * choice straight into selected_port, where an index into ports means a USB unit and the value
 * ports.size() means the WiFi access point. The address field below reads that index after the
 * picker has run, so a new choice shows in the same frame. The buttons leave a request in action
 * for the caller.
 */
#include "main/widgets.hpp"
#include "main/window_cards.hpp"
#include "main/window_fonts.hpp"
#include "main/window_style.hpp"

namespace vornek::window {
namespace {

constexpr const char* kWifiEntry = "WiFi access point";

// The drop-down's closed text is drawn by hand: a port label is not an identifier.
void port_picker(app::App& app) {
    const bool port_selected = app.selected_port < app.ports.size();
    const std::string preview =
        port_selected ? app::port_label(app.ports[app.selected_port]) : kWifiEntry;
    // Fetched before the combo opens: while the popup is open it is the current window, and its
    // draw list would be returned instead of the card's.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::SetNextItemWidth(250.0f);
    // The closed box looks like the other buttons, not like a text field.
    const app::ThemeColors& t = current_theme();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_vec4(t.inactive_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, to_vec4(t.hovered_fill));
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(t.inactive_fill));
    const bool open = ImGui::BeginCombo("##device", "");
    // Popped before the list is drawn, so the button colours stay on the closed box. The count
    // matches the three pushes above.
    ImGui::PopStyleColor(3);
    ImFont* f = font_for(TextStyle::Body);
    // Stops the text short of the arrow, a square as wide as the frame is high. With a frame
    // height of 24, a long port label is cut 226 points from the left edge.
    const ImVec4 clip(pos.x, pos.y, pos.x + 250.0f - ImGui::GetFrameHeight(),
                      pos.y + ImGui::GetFrameHeight());
    dl->AddText(f, f->FontSize, ImVec2(pos.x + pad.x, pos.y + pad.y),
                ImGui::GetColorU32(ImGuiCol_Text), preview.data(), preview.data() + preview.size(),
                0.0f, &clip);
    note_drawn("combo", preview, pos, ImVec2(pos.x + 250.0f, pos.y + ImGui::GetFrameHeight()));
    if (open) {
        for (std::size_t i = 0; i < app.ports.size(); ++i) {
            // All port rows share the id "port", so the index is pushed to keep them apart.
            ImGui::PushID(static_cast<int>(i));
            if (selectable("port", app::port_label(app.ports[i]), i == app.selected_port) &&
                i != app.selected_port) {
                app.selected_port = i;
            }
            ImGui::PopID();
        }
        // Compared after the loop, so a port clicked in this frame already counts as the
        // selection.
        const bool wifi = app.selected_port == app.ports.size();
        if (selectable("wifi", kWifiEntry, wifi) && !wifi) app.selected_port = app.ports.size();
        // Dear ImGui wants EndCombo called only when BeginCombo returned true.
        ImGui::EndCombo();
    }
}

}  // namespace

void device_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    begin_frame(card_frame(p));
    card_header("DEVICE", p);
    vspace(6.0f);
    port_picker(app);
    ImGui::SameLine();
    if (button("rescan", "Rescan")) action = app::UiAction::of(app::UiAction::Kind::Rescan);
    if (app.connection) {
        align_right(button_width("Disconnect"));
        if (button("disconnect", "Disconnect"))
            action = app::UiAction::of(app::UiAction::Kind::Disconnect);
    } else {
        align_right(button_width("Connect", TextStyle::Strong));
        if (primary_button("connect", "Connect", true, p)) {
            action = app::UiAction::of(app::UiAction::Kind::Connect);
        }
    }
    // The same boundary as in port_picker: an index at or past the end stands for WiFi.
    if (app.selected_port >= app.ports.size()) {
        vspace(4.0f);
        ImGui::AlignTextToFramePadding();
        label("Address", TextStyle::Body, to_u32(p.weak_text));
        ImGui::SameLine();
        text_field("wifi_target", &app.wifi_target, "wifi, or host:port", 200.0f, true);
        if (app.ports.empty()) {
            vspace(2.0f);
            wrapped_label(
                "No USB device found. Plug it in and rescan, or join its access point "
                "and connect over WiFi.",
                TextStyle::Body, to_u32(p.weak_text));
        }
    }
    end_frame();
}

}  // namespace vornek::window
