/*
 * Turns the program's dark or light palette into a toolkit style and keeps the colours of the
 * theme in force. make_style builds a whole ImGuiStyle by value and leaves the shared palette
 * alone, so the caller has to install the result. set_current_theme replaces the one shared
 * palette, which current_theme hands out by reference. The two paths are separate: a theme switch
 * needs both, with the same value of dark.
 */
#include "main/window_style.hpp"

#include "main/widgets.hpp"

namespace vornek::window {
namespace {

// Starts as the dark palette, so current_theme has colours to give before the first
// set_current_theme.
app::ThemeColors g_theme = app::theme_colors(true);  // window thread only

// Runs after the toolkit's own dark or light table has been filled in, so a colour slot not named
// here keeps the toolkit's default.
void apply_colours(ImGuiStyle& s, const app::ThemeColors& t) {
    ImVec4* c = s.Colors;
    const ImVec4 none(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_Text] = to_vec4(t.text);
    c[ImGuiCol_TextDisabled] = to_vec4(app::scale_channels(t.text, 0.6f));
    c[ImGuiCol_WindowBg] = to_vec4(t.window_fill);
    c[ImGuiCol_ChildBg] = none;
    c[ImGuiCol_PopupBg] = to_vec4(t.window_fill);
    c[ImGuiCol_Border] = to_vec4(t.noninteractive_outline);
    c[ImGuiCol_BorderShadow] = none;
    c[ImGuiCol_FrameBg] = to_vec4(t.extreme_bg);
    c[ImGuiCol_FrameBgHovered] = to_vec4(t.extreme_bg);
    c[ImGuiCol_FrameBgActive] = to_vec4(t.extreme_bg);
    c[ImGuiCol_Button] = to_vec4(t.inactive_fill);
    c[ImGuiCol_ButtonHovered] = to_vec4(t.hovered_fill);
    c[ImGuiCol_ButtonActive] = to_vec4(t.active_fill);
    c[ImGuiCol_Header] = to_vec4(t.selection_bg);
    c[ImGuiCol_HeaderHovered] = to_vec4(t.hovered_fill);
    c[ImGuiCol_HeaderActive] = to_vec4(t.active_fill);
    c[ImGuiCol_TextSelectedBg] = to_vec4(t.selection_bg);
    c[ImGuiCol_TableRowBgAlt] = to_vec4(t.faint_bg);
    c[ImGuiCol_PlotHistogram] = to_vec4(t.selection_bg);
    c[ImGuiCol_ScrollbarBg] = none;
    c[ImGuiCol_ScrollbarGrab] = to_vec4(t.inactive_fill);
    c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(t.hovered_fill);
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(t.active_fill);
    c[ImGuiCol_NavHighlight] = to_vec4(t.active_outline);
}

}  // namespace

ImGuiStyle make_style(bool dark) {
    ImGuiStyle s;
    if (dark) {
        ImGui::StyleColorsDark(&s);
    } else {
        ImGui::StyleColorsLight(&s);
    }
    const app::ThemeSizes z;
    s.ItemSpacing = ImVec2(z.item_spacing_x, z.item_spacing_y);
    // The vertical padding makes a body-size frame exactly the minimum widget height.
    s.FramePadding = ImVec2(z.button_padding_x, (z.interact_min_height - z.body) * 0.5f);
    s.WindowPadding = ImVec2(z.window_margin, z.window_margin);
    s.FrameRounding = z.widget_rounding;
    s.GrabRounding = z.widget_rounding;
    s.PopupRounding = z.widget_rounding;
    s.ScrollbarRounding = z.widget_rounding;
    s.ChildRounding = z.widget_rounding;
    s.WindowRounding = z.window_rounding;
    s.WindowBorderSize = 1.0f;
    s.FrameBorderSize = 0.0f;
    apply_colours(s, app::theme_colors(dark));
    return s;
}

// The reference stays valid, but set_current_theme changes the colours behind it.
const app::ThemeColors& current_theme() {
    return g_theme;
}

void set_current_theme(bool dark) {
    g_theme = app::theme_colors(dark);
}

}  // namespace vornek::window
