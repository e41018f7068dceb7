/*
 * Offers the factory reset while a unit is connected. The click asks for a confirmation through
 * action, and nothing is sent from here; App::run_confirmed does the work once the user agrees.
 */
#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {

void reset_card(const app::FrameView& v, std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    begin_frame(card_frame(p));
    card_header("RESET", p);
    vspace(6.0f);
    if (danger_button("factory_reset", "Factory reset\u2026", v.connected, p)) {
        action = app::UiAction::confirm_with(app::ConfirmKind::FactoryReset);
    }
    wrapped_label(
        "Default name and WiFi mode, every paired phone forgotten, and a new random "
        "passkey and access point passphrase at once. Read both here afterwards for a "
        "new label.",
        TextStyle::Body, to_u32(p.weak_text));
    end_frame();
}

}  // namespace vornek::window
