#pragma once
// The two themes as toolkit styles, and the colours of the one in force.

#include <imgui.h>

#include "main/palette.hpp"

namespace vornek::window {

ImGuiStyle make_style(bool dark);

// The theme colours of the frame being drawn (set by the host at each frame start).
const app::ThemeColors& current_theme();
void set_current_theme(bool dark);

}  // namespace vornek::window
