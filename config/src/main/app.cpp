/*
 * Sets up the window's App and provides its log, its disconnect and the small text helpers for
 * versions, ports, labels and passphrases. Construction creates one message channel and keeps both
 * ends, then lists the units and loads the settings before it starts the update check.
 * Disconnecting drops what was read from the unit together with the link.
 */
#include "main/app.hpp"

#include <fmt/format.h>

#include <utility>

namespace vornek::app {

// 0x010203 gives "1.2.3"; the first number is not masked, so 0x01000203 gives "256.2.3".
std::string ui_version_text(std::uint32_t packed) {
    return fmt::format("{}.{}.{}", packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF);
}

std::string port_label(const UsbUnitPort& port) {
    if (!port.serial_number) return port.port_name;
    return fmt::format("{}  ({})", port.port_name, *port.serial_number);
}

std::string label_text(const Credentials& credentials, std::uint32_t passkey) {
    return fmt::format("SSID {}\nWiFi passphrase {}\nBLE passkey {:06}", credentials.ssid,
                       credentials.passphrase, passkey);
}

bool passphrase_valid(std::string_view text) {
    // Every allowed character is one byte, so bytes count characters here.
    if (text.size() < 8 || text.size() > 63) return false;
    for (const char c : text) {
        // Bytes from 0x80 up fail either way: as a signed char they are negative, as an unsigned
        // one they exceed 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

App::App(std::shared_ptr<UiHost> host, AppSeams s)
    : App(std::move(host), std::move(s), UiChannel::create()) {}

App::App(std::shared_ptr<UiHost> host, AppSeams s, std::pair<UiSender, UiReceiver> ends)
    : worker_tx(std::move(ends.first)),
      worker_rx(std::move(ends.second)),
      gui_context(std::move(host)),
      seams(std::move(s)) {
    gui_context->setup_theme_styles();
    logo = gui_context->load_logo();
    ports = seams.list_units();
    load_settings();
    start_update_check();
}

void App::log(std::string_view line) {
    log(std::string(line));
}

void App::log(std::string&& line) {
    activity_log.push_back(std::move(line));
    if (activity_log.size() > kLogCap) activity_log.erase(activity_log.begin());
}

void App::disconnect() {
    if (connection) {
        log("disconnected");
        connection.reset();
    }
    identity.reset();
    credentials.reset();
    passkey.reset();
    offer_timer = 0;
}

}  // namespace vornek::app
