#pragma once
// The cards of the central column. Each draws from the App and the frame's values and
// reports what the user pressed; none of them talks to the unit.

#include <optional>

#include "main/app.hpp"

namespace vornek::window {

// The connection pill and the theme selector above the cards.
void status_row(const app::App& app, const app::Palette& p, app::UiHost& host);

void device_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action);
// Only while the plan view holds steps; `pressed` when "Update device" was clicked.
void update_banner(const app::FrameView& v, bool dark, bool& pressed);
void identity_card(const app::App& app, const app::FrameView& v, bool& refresh);
void bluetooth_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action);
void wifi_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action);
void j2534_card(const app::Palette& p);
void reset_card(const app::FrameView& v, std::optional<app::UiAction>& action);
void activity_card(const app::App& app, const app::Palette& p, bool& clear);
void software_card(const app::App& app, const app::FrameView& v,
                   std::optional<app::UiAction>& action);

// The whole column: status row, every card in order, then the frame's one action.
void draw_column(app::App& app);

}  // namespace vornek::window
