/*
 * Draws the row at the top of the column: a rounded chip with the connection state on the left and
 * the theme choice on the right. Both are placed by absolute screen positions on the same line, so
 * status_row finally resets the cursor and reserves the chip's area for the layout.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"
#include "main/window_fonts.hpp"

namespace vornek::window {
namespace {

void theme_selector(app::UiHost& host, ImU32 weak, float y, float line_h) {
    struct Choice {
        const char* id;
        const char* word;
        app::ThemeChoice value;
    };
    // Added right to left, so on screen they read System, Light, Dark.
    const Choice choices[] = {{"theme_dark", "Dark", app::ThemeChoice::Dark},
                              {"theme_light", "Light", app::ThemeChoice::Light},
                              {"theme_system", "System", app::ThemeChoice::System}};
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float x = right_edge();
    for (const Choice& c : choices) {
        const float w = text_width(c.word);
        // x moves left by each word and then by the gap: from a right edge of 600 with a gap of 8,
        // a 30 wide "Dark" starts at 570 and a 32 wide "Light" at 530.
        x -= w;
        ImGui::SetCursorScreenPos(ImVec2(x, y + (line_h - selectable_height()) * 0.5f));
        // The new choice reaches the ImGui style at the host's next begin_frame.
        if (selectable(c.id, c.word, host.theme() == c.value, w)) host.set_theme(c.value);
        x -= gap;
    }
    const float tw = text_width("Theme", TextStyle::Small);
    ImGui::SetCursorScreenPos(
        ImVec2(x - tw, y + (line_h - font_for(TextStyle::Small)->FontSize) * 0.5f));
    label("Theme", TextStyle::Small, weak);
}

}  // namespace

void status_row(const app::App& app, const app::Palette& p, app::UiHost& host) {
    std::string text = "Not connected";
    if (app.connection) {
        text = fmt::format("Connected over {}  \u00b7  {}",
                           app.connection_over_wifi ? "WiFi" : "USB", app.connected_target);
    }
    const ImU32 colour = to_u32(app.connection ? p.green : p.weak_text);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float line_h = ImGui::GetTextLineHeight();
    const ImVec2 margin(10.0f, 4.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With a spacing of 8 and text 100 wide, the chip is 20 + 8 + 8 + 100 = 136 wide.
    const float width = margin.x * 2.0f + 8.0f + spacing + text_width(text);
    const float height = margin.y * 2.0f + line_h;
    // The draw list paints in order, so the background must go in before the dot and text.
    ImGui::GetWindowDrawList()->AddRectFilled(start, ImVec2(start.x + width, start.y + height),
                                              to_u32(p.chip_fill), 12.0f);
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin.x, start.y + margin.y));
    status_dot(colour);
    ImGui::SameLine();
    label(text, TextStyle::Body, colour);
    theme_selector(host, to_u32(p.weak_text), start.y, height);
    // The selector left the cursor at the far right; the dummy item makes the next card start
    // below the chip.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace vornek::window
