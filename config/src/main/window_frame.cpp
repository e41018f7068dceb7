/*
 * Lays out and draws one complete frame between ImGui's NewFrame and Render. The brand bar goes
 * across the top and returns its height, which the central panel uses as its upper edge, and the
 * overlays follow above both. Everything runs on the window's thread after the host's begin_frame
 * has set the style, and the frame ends by asking for the next one.
 */
#include "main/window_frame.hpp"

#include <fmt/format.h>

#include <chrono>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"
#include "main/window_dialogs.hpp"
#include "main/window_fonts.hpp"
#include "main/window_style.hpp"

namespace vornek::window {
namespace {

constexpr float kLogoHeight = 34.0f;
const ImVec2 kBrandMargin(16.0f, 10.0f);

// NoBringToFrontOnFocus keeps a click on a panel from raising it over an open overlay.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;

void header_label(float bar_height) {
    // The same version the update check compares.
    const std::string text = fmt::format("configuration  \u00b7  {}", app::kProgramVersion);
    const float w = text_width(text, TextStyle::Header);
    const float h = font_for(TextStyle::Header)->FontSize;
    // Right-aligned and vertically centred: in a bar 620 wide and 54 high, text 150 by 12 starts
    // at x 620 - 16 - 150 = 454 and y 21.
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - kBrandMargin.x - w,
               ImGui::GetWindowPos().y + (bar_height - h) * 0.5f));
    label(text, TextStyle::Header, to_u32(app::kHeaderText));
}

void brand_bar(const app::App& app, const ImGuiHost& host, float bar_height) {
    ImVec2 uv0;
    ImVec2 uv1;
    // The height test guards the division below; a logo that found no room in the atlas falls back
    // to the word.
    if (app.logo && app.logo->height > 0 && host.logo_uv(*app.logo, uv0, uv1)) {
        // Keeps the picture's proportions: 200 by 100 pixels are drawn 68 by 34.
        const float w = kLogoHeight * static_cast<float>(app.logo->width) /
                        static_cast<float>(app.logo->height);
        ImGui::Image(ImGui::GetIO().Fonts->TexID, ImVec2(w, kLogoHeight), uv0, uv1);
    } else {
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x,
                   ImGui::GetWindowPos().y +
                       (bar_height - font_for(TextStyle::Heading)->FontSize) * 0.5f));
        label("VORNEK", TextStyle::Heading, to_u32(app::kBrandWord));
    }
    header_label(bar_height);
}

// The top panel; returns its height.
float brand_panel(const app::App& app, const ImGuiHost& host) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float height = kLogoHeight + kBrandMargin.y * 2.0f;
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kBrandMargin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(app::kBrandBarFill));
    if (ImGui::Begin("###brand", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollWithMouse)) {
        brand_bar(app, host, height);
    }
    // ImGui needs End after every Begin, even one that returned false.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return height;
}

void central_panel(app::App& app, float top) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + top));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, vp->Size.y - top));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 12.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(current_theme().panel_fill));
    const bool open = ImGui::Begin("###central", nullptr, kPanelFlags);
    // Begin has already used these values, so they are dropped before the cards are drawn.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (open) {
        // A zero size fills the rest of the panel, so only the cards scroll and the brand bar
        // stays put.
        if (ImGui::BeginChild("###scroll", ImVec2(0.0f, 0.0f), false)) draw_column(app);
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace

void draw_frame(app::App& app, ImGuiHost& host) {
    app.drain_messages();
    // A theme clicked later in this frame leaves this palette and the ImGui style as they are
    // until the next frame.
    const app::Palette p = app::palette_for(host.dark_in_force());
    const float top = brand_panel(app, host);
    central_panel(app, top);
    confirm_dialog(app, p);
    announcement_window(app, p);
    update_offer_dialog(app, p);
    progress_window(app);
    // The host keeps the earliest request, so this never delays a sooner one.
    host.request_repaint(std::chrono::milliseconds(250));
}

}  // namespace vornek::window
