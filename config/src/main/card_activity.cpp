#include <algorithm>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"
#include "main/window_fonts.hpp"

namespace vornek::window {

void activity_card(const app::App& app, const app::Palette& p, bool& clear) {
    begin_frame(card_frame(p));
    card_header("ACTIVITY", p);
    align_right(button_width("Clear", TextStyle::Small));
    if (small_button("clear_log", "Clear", !app.activity_log.empty())) clear = true;
    vspace(6.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float line = app.activity_log.empty() ? font_for(TextStyle::Small)->FontSize
                                                : font_for(TextStyle::MonoLog)->FontSize;
    const float lines = static_cast<float>(std::max<std::size_t>(app.activity_log.size(), 1));
    const float content = lines * (line + spacing) - spacing;
    const float width = right_edge() - ImGui::GetCursorScreenPos().x;
    // Grows with the log up to 150 points, then scrolls.
    if (ImGui::BeginChild("activity_log", ImVec2(width, std::min(content, 150.0f)), false)) {
        if (app.activity_log.empty()) {
            label("Nothing yet.", TextStyle::Small, to_u32(p.weak_text));
        } else {
            for (const std::string& l : app.activity_log) label(l, TextStyle::MonoLog);
        }
        // Kept at the bottom unless the user scrolled up; new lines then come into view.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    note_drawn("area", "activity_log");
    end_frame();
}

}  // namespace vornek::window
