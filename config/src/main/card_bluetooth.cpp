/*
 * Draws the card for the unit's Bluetooth name and passkey. The text fields edit the App's input
 * strings directly, while the buttons send nothing themselves: they put a request into action for
 * the caller to carry out. The FrameView decides what is enabled and, together with the App, which
 * note stands in for an unknown passkey.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {
namespace {

// The first reason that applies wins, so the firmware hint appears only on a USB connection, where
// newer firmware would help.
const char* passkey_note(const app::App& app, const app::FrameView& v) {
    if (!v.connected) return "not connected";
    if (app.connection_over_wifi) return "readable over USB only";
    if (!v.passkey_readable) return "readable from firmware 1.0.4";
    return "not read";
}

}  // namespace

void bluetooth_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    const ImU32 weak = to_u32(p.weak_text);
    begin_frame(card_frame(p));
    card_header("BLUETOOTH", p);
    vspace(6.0f);
    ImGui::BeginDisabled(!v.connected);
    if (begin_grid("ble", {"Name", "Passkey", "New passkey"})) {
        grid_label("Name", p);
        text_field("ble_name", &app.name_input, "e.g. Bay 3 Dongle", 200.0f, true);
        ImGui::SameLine();
        if (button("set_name", "Set name"))
            action = app::UiAction::of(app::UiAction::Kind::SetName);

        grid_label("Passkey", p);
        if (app.passkey) {
            // Padded to six digits, so a passkey stored as 42 is shown as 000042.
            secret_row("ble_passkey_value", fmt::format("{:06}", *app.passkey),
                       app.passkey_revealed, p, *app.gui_context);
        } else {
            label(passkey_note(app, v), TextStyle::Body, weak);
        }

        grid_label("New passkey", p);
        // Needs USB and readable firmware on top of the connection that enables the card, and asks
        // for confirmation first.
        if (button("random_passkey", "Random", v.random_passkey_allowed)) {
            action = app::UiAction::confirm_with(app::ConfirmKind::NewPasskey);
        }
        ImGui::SameLine();
        label("or", TextStyle::Body, weak);
        ImGui::SameLine();
        text_field("ble_passkey", &app.passkey_input, "6 digits", 90.0f, true);
        ImGui::SameLine();
        if (button("set_passkey", "Set"))
            action = app::UiAction::of(app::UiAction::Kind::SetPasskey);
        end_grid();
    }
    vspace(4.0f);
    wrapped_label("A new passkey forgets every paired phone; the random draw works over USB only.",
                  TextStyle::Small, weak);
    ImGui::EndDisabled();
    end_frame();
}

}  // namespace vornek::window
