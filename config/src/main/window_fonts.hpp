#pragma once
// The program's fonts, embedded at build time, one atlas entry per text style.

#include <imgui.h>

#include "main/widgets.hpp"

namespace vornek::window {

// Adds every style's font to the current context's atlas (before it is built).
void load_fonts();
// The style's font; the atlas default before load_fonts.
ImFont* font_for(TextStyle style);

}  // namespace vornek::window
