/*
 * Draws the access point card: the stored credentials once they have been read, then the controls
 * that replace the passphrase. The buttons do not change the unit here; they hand a confirmation
 * request back through the action parameter. Both buttons need a USB connection.
 */
#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {
namespace {

// The caller checks app.credentials first, because the optional is dereferenced here without a
// test.
void credentials_grid(app::App& app, const app::Palette& p) {
    const Credentials& c = *app.credentials;
    const ImU32 weak = to_u32(p.weak_text);
    // end_grid runs only for a grid that opened.
    if (!begin_grid("wifi", {"Network", "Passphrase", "Label"})) return;
    grid_label("Network", p);
    value_chip(c.ssid, p);
    grid_label("Passphrase", p);
    secret_row("wifi_passphrase", c.passphrase, app.passphrase_revealed, p, *app.gui_context);
    grid_label("Label", p);
    // The label text is built from the credentials and the passkey together, so the copy button
    // appears only once the passkey is there as well.
    if (app.passkey) {
        if (small_button("copy_label", "Copy label text")) {
            app.gui_context->set_clipboard(app::label_text(c, *app.passkey));
        }
        const char* note = "network, passphrase and passkey, for the printer";
        flow_next(text_width(note, TextStyle::Small));
        ImGui::AlignTextToFramePadding();
        label(note, TextStyle::Small, weak);
    } else {
        label("needs the passkey too: connect over USB", TextStyle::Small, weak);
    }
    end_grid();
}

}  // namespace

void wifi_card(app::App& app, const app::FrameView& v, std::optional<app::UiAction>& action) {
    const app::Palette& p = v.palette;
    const ImU32 weak = to_u32(p.weak_text);
    begin_frame(card_frame(p));
    card_header("WIFI ACCESS POINT", p);
    vspace(6.0f);
    if (app.credentials) {
        credentials_grid(app, p);
    } else {
        label(v.connected ? "not read" : "Connect to read the access point credentials.",
              TextStyle::Body, weak);
    }
    vspace(6.0f);
    const bool usb = v.connected_over_usb;
    text_field("wifi_pw", &app.passphrase_input, "new passphrase, 8-63 characters", 240.0f, usb);
    ImGui::SameLine();
    // Needs both the USB link and an input that passes passphrase_valid. The action carries only
    // the kind of confirmation; the typed passphrase stays in app.passphrase_input.
    if (button("set_wifi_pw", "Set password", usb && app::passphrase_valid(app.passphrase_input))) {
        action = app::UiAction::confirm_with(app::ConfirmKind::SetApPassphrase);
    }
    vspace(4.0f);
    if (button("new_wifi_pw", "New random passphrase", usb)) {
        action = app::UiAction::confirm_with(app::ConfirmKind::NewApPassphrase);
    }
    const char* note =
        v.connected && app.connection_over_wifi
            ? "over USB only: a new passphrase drops every WiFi client, this one included"
            : "a custom or random passphrase drops every WiFi client and needs a new label";
    flow_next(text_width(note, TextStyle::Small));
    ImGui::AlignTextToFramePadding();
    wrapped_label(note, TextStyle::Small, weak);
    end_frame();
}

}  // namespace vornek::window
