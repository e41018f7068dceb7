/*
 * Opens and closes the frame shared by the overlay windows. ImGui requires an End for every Begin,
 * so end_overlay is due even when begin_overlay returns false.
 */
#include "main/widgets.hpp"
#include "main/window_dialogs.hpp"

namespace vornek::window {

bool begin_overlay(const char* id, std::string_view title, float width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float outer = width + ImGui::GetStyle().WindowPadding.x * 2.0f;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum fix the width, for example 400 + 2 * 12 = 424, while the height
    // follows the content up to the viewport's.
    ImGui::SetNextWindowSizeConstraints(ImVec2(outer, 0.0f), ImVec2(outer, vp->Size.y));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    const std::string name = std::string("###") + id;
    if (!ImGui::Begin(name.c_str(), nullptr, flags)) return false;
    label(title, TextStyle::Strong);
    ImGui::Separator();
    return true;
}

void end_overlay() {
    ImGui::End();
}

}  // namespace vornek::window
