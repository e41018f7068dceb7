/*
 * Draws the scrolling column of cards from a single view of the App taken at the start. Clicks are
 * gathered as flags or directly in one optional action, which is carried out once after the last
 * card, so at most one action runs per frame.
 */
#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {

void draw_column(app::App& app) {
    using Kind = app::UiAction::Kind;
    const app::FrameView v = app.frame_view();
    std::optional<app::UiAction> action;
    status_row(app, v.palette, *app.gui_context);
    vspace(10.0f);
    device_card(app, v, action);
    vspace(10.0f);
    // The banner and the gap below it take up space only while the plan has steps.
    if (v.plan.kind == app::PlanView::Kind::Steps) {
        bool update = false;
        update_banner(v, app.gui_context->dark_in_force(), update);
        // Each assignment replaces an action set by an earlier card.
        if (update) action = app::UiAction::of(Kind::UpdateDeviceFirmware);
        vspace(10.0f);
    }
    bool refresh = false;
    identity_card(app, v, refresh);
    if (refresh) action = app::UiAction::of(Kind::Refresh);
    vspace(10.0f);
    bluetooth_card(app, v, action);
    vspace(10.0f);
    wifi_card(app, v, action);
    vspace(10.0f);
    j2534_card(v.palette);
    vspace(10.0f);
    reset_card(v, action);
    vspace(10.0f);
    bool clear = false;
    activity_card(app, v.palette, clear);
    if (clear) action = app::UiAction::of(Kind::ClearLog);
    vspace(12.0f);
    software_card(app, v, action);
    // After every card, so a dialog asked for here shows in this same frame.
    if (action) app.carry_out(*action);
}

}  // namespace vornek::window
