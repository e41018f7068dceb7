/*
 * Shows fixed advice on which device entry to pick in a J2534 application and which environment
 * variable overrides it; it reads no state and offers no control beyond the palette's colours.
 */
#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {

void j2534_card(const app::Palette& p) {
    begin_frame(card_frame(p));
    card_header("J2534 APPLICATIONS", p);
    vspace(6.0f);
    wrapped_label(
        "Pick \"VORNEK FLASHER\" in the application's own device list to work over USB, "
        "or \"VORNEK FLASHER WIFI\" to work over the access point (this PC must be "
        "joined to it).");
    wrapped_label(
        "Nothing is configured here; the VORNEK_J2534_DEVICE environment variable "
        "overrides either for one program.",
        TextStyle::Body, to_u32(p.weak_text));
    end_frame();
}

}  // namespace vornek::window
