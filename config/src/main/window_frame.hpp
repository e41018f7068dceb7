#pragma once
// One frame of the program window.

#include "main/app.hpp"
#include "main/window_host.hpp"

namespace vornek::window {

// Worker messages, the brand bar, the central panel with its cards, the overlay windows,
// and a repaint within 250 ms.
void draw_frame(app::App& app, ImGuiHost& host);

}  // namespace vornek::window
