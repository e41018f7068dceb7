#include <algorithm>
#include <cfloat>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"
#include "main/window_fonts.hpp"

namespace vornek::window {
namespace {

constexpr float kMaxLogHeight = 150.0f;

// The log's height with each line wrapped at `wrap` points.
float log_height(const std::vector<std::string>& log, float wrap) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    if (log.empty()) return font_for(TextStyle::Small)->FontSize;
    ImFont* f = font_for(TextStyle::MonoLog);
    float h = 0.0f;
    for (const std::string& l : log) {
        h += f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, l.data(), l.data() + l.size()).y + spacing;
    }
    return h - spacing;
}

}  // namespace

void activity_card(const app::App& app, const app::Palette& p, bool& clear) {
    begin_frame(card_frame(p));
    card_header("ACTIVITY", p);
    align_right(button_width("Clear", TextStyle::Small));
    if (small_button("clear_log", "Clear", !app.activity_log.empty())) clear = true;
    vspace(6.0f);
    const float width = right_edge() - ImGui::GetCursorScreenPos().x;
    float content = log_height(app.activity_log, width);
    // Past the limit a scroll bar takes part of the width and the lines wrap sooner.
    if (content > kMaxLogHeight) {
        content = log_height(app.activity_log, width - ImGui::GetStyle().ScrollbarSize);
    }
    // Grows with the log up to the limit, then scrolls.
    if (ImGui::BeginChild("activity_log", ImVec2(width, std::min(content, kMaxLogHeight)),
                          false)) {
        if (app.activity_log.empty()) {
            label("Nothing yet.", TextStyle::Small, to_u32(p.weak_text));
        } else {
            ImGui::PushTextWrapPos(0.0f);
            for (const std::string& l : app.activity_log) label(l, TextStyle::MonoLog);
            ImGui::PopTextWrapPos();
        }
        // Kept at the bottom unless the user scrolled up; new lines then come into view.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    note_drawn("area", "activity_log");
    end_frame();
}

}  // namespace vornek::window
