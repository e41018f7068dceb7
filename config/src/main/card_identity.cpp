/*
 * Draws what was read from the connected unit: serial, versions, protocols, supply voltage and
 * provisioning state. The card changes nothing in the App; a click on Refresh sets the caller's
 * flag. Until an identity is present a single line takes the place of the grid, and afterwards the
 * helpers turn the raw flags and millivolts into chips, dots and text.
 */
#include <fmt/format.h>

#include "main/widgets.hpp"
#include "main/window_cards.hpp"

namespace vornek::window {
namespace {

constexpr std::uint32_t kLowSupplyMv = 6000;

void protocol_chips(std::uint32_t flags, const app::Palette& p) {
    // A name's position is its bit number in flags, so the order must not change and the loop
    // bound must match the list. Flags of 5 have bits 0 and 2 set and give CAN and ISO 15765.
    static constexpr const char* kNames[] = {"CAN",      "CAN FD",    "ISO 15765",
                                             "ISO 9141", "ISO 14230", "TP2.0 / KWP2000"};
    bool any = false;
    for (std::uint32_t bit = 0; bit < 6; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        // Called from the second chip on, because the first one starts the cell.
        if (any) flow_next(text_width(kNames[bit]) + 16.0f);
        chip(kNames[bit], p);
        any = true;
    }
    if (!any) chip("none reported", p);
}

void supply_row(std::uint32_t mv, const app::Palette& p) {
    // Zero stands for no reading. It has to be caught before the comparison below, which would
    // otherwise report it as a low supply.
    if (mv == 0) {
        label("not read", TextStyle::Body, to_u32(p.weak_text));
        return;
    }
    // The limit itself is not low: 5999 mV gets the amber dot and the warning, 6000 mV the green
    // dot.
    const bool low = mv < kLowSupplyMv;
    status_dot(to_u32(low ? p.amber : p.green));
    // Millivolts become volts with one decimal, so 12340 is shown as "12.3 V".
    const std::string volts = fmt::format("{:.1f} V", static_cast<double>(mv) / 1000.0);
    flow_next(text_width(volts));
    label(volts);
    if (low) {
        const char* warning = "no 12 V on the OBD connector: CAN is off";
        flow_next(text_width(warning, TextStyle::Small));
        label(warning, TextStyle::Small, to_u32(p.amber));
    }
}

void provisioning_row(bool factory_passkey, const app::Palette& p) {
    if (factory_passkey) {
        const char* text = "on the factory passkey - phones are refused until a passkey is set";
        status_dot(to_u32(p.amber));
        flow_next(text_width(text));
        wrapped_label(text, TextStyle::Body, to_u32(p.amber));
    } else {
        const char* text = "provisioned - the unit holds its own keys";
        status_dot(to_u32(p.green));
        flow_next(text_width(text));
        wrapped_label(text);
    }
}

}  // namespace

void identity_card(const app::App& app, const app::FrameView& v, bool& refresh) {
    const app::Palette& p = v.palette;
    begin_frame(card_frame(p));
    card_header("IDENTITY", p);
    align_right(button_width("Refresh", TextStyle::Small));
    if (small_button("refresh", "Refresh", v.connected)) refresh = true;
    vspace(6.0f);
    if (!app.identity) {
        label(v.connected ? "reading..." : "Connect to read the unit's identity.", TextStyle::Body,
              to_u32(p.weak_text));
        // This early return has to close the frame itself, as begin_frame has already run.
        end_frame();
        return;
    }
    const app::UnitIdentity& id = *app.identity;
    if (begin_grid("identity",
                   {"Serial", "Firmware", "Protocols", "Vehicle supply", "Provisioning"})) {
        grid_label("Serial", p);
        value_chip(id.serial, p);
        grid_label("Firmware", p);
        const std::string esp = "ESP " + app::ui_version_text(id.esp);
        const std::string stm = "STM32 " + app::ui_version_text(id.stm32);
        const std::string hw = fmt::format("hw rev {}", id.hw_rev);
        chip(esp, p);
        flow_next(text_width(stm) + 16.0f);
        chip(stm, p);
        flow_next(text_width(hw) + 16.0f);
        chip(hw, p);
        grid_label("Protocols", p);
        protocol_chips(id.flags, p);
        grid_label("Vehicle supply", p);
        supply_row(id.vehicle_mv, p);
        grid_label("Provisioning", p);
        provisioning_row(id.factory_passkey, p);
        end_grid();
    }
    end_frame();
}

}  // namespace vornek::window
