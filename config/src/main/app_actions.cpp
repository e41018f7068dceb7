// The user actions a card raises, carried out once per frame after every card is drawn.

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "common/text.hpp"
#include "main/app.hpp"
#include "protocol/codes.hpp"
#include "tcp/link_target.hpp"
#include "tcp/socket_addr.hpp"

namespace vornek::app {
namespace {

constexpr std::uint32_t kPingTimeoutMs = 1500;
constexpr std::uint32_t kSetTimeoutMs = 3000;
constexpr std::size_t kMaxNameBytes = 31;

ByteView bytes_of(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the
// comparison.
bool is_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Exactly six ASCII digits, leading zeros allowed.
std::optional<std::uint32_t> six_digits(std::string_view s) {
    // The fixed length also bounds the result to 999999, so the sum cannot overflow. "000042"
    // gives 42.
    if (s.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

// Runs an action at once, except Confirm, which only opens the dialog; its command is left to
// run_confirmed.
void App::carry_out(const UiAction& action) {
    switch (action.kind) {
        case UiAction::Kind::Connect:
            connect();
            break;
        case UiAction::Kind::Disconnect:
            disconnect();
            break;
        case UiAction::Kind::Rescan:
            rescan();
            break;
        case UiAction::Kind::Refresh:
            refresh();
            break;
        case UiAction::Kind::SetName:
            set_name();
            break;
        case UiAction::Kind::SetPasskey:
            set_passkey();
            break;
        case UiAction::Kind::Confirm:
            confirmation = action.confirm;
            break;
        case UiAction::Kind::CheckForUpdates:
            status_line = "checking for updates\u2026";
            check_requested = true;
            start_update_check();
            break;
        case UiAction::Kind::DownloadInstaller:
            if (manifest && manifest->installer) start_installer_download(*manifest->installer);
            break;
        case UiAction::Kind::UpdateDeviceFirmware:
            update_device_firmware();
            break;
        case UiAction::Kind::ClearLog:
            activity_log.clear();
            break;
    }
}

// Drops the old link, opens the selected one and keeps it only if the unit answers a ping. Each
// failure is logged and leaves the App disconnected.
void App::connect() {
    disconnect();
    std::unique_ptr<Transport> link;
    std::string label;
    // With two ports listed, indexes 0 and 1 are serial ports and 2 is the WiFi entry, so this
    // test also guards the access to ports below.
    const bool over_wifi = selected_port >= ports.size();
    if (!over_wifi) {
        label = ports[selected_port].port_name;
        auto opened = seams.open_serial(label);
        if (!opened) {
            log(fmt::format("{}: {}", label, opened.error()));
            return;
        }
        link = std::move(opened.value());
    } else {
        const std::string_view target = trim(wifi_target);
        const auto addr = parse_tcp_target(target);
        if (!addr) {
            log(fmt::format("\"{}\" is not a WiFi target (use wifi, or host:port)", target));
            return;
        }
        label = to_string(*addr);
        auto socket = connect_tcp(*addr, seams.tcp_connector);
        if (!socket) {
            log(fmt::format("{}: {} - is this PC on the device's access point?", label,
                            socket.error()));
            return;
        }
        link = std::make_unique<TcpLink>(std::move(socket.value()));
    }
    // Has to be in place before the ping, since request() talks over connection.
    connection.emplace(std::move(link));
    connection_over_wifi = over_wifi;
    connected_target = label;

    auto ping = request(cmd::PING, {}, kPingTimeoutMs);
    if (!ping) {
        log(fmt::format("{} did not answer a ping: {}", label, ping.error()));
        connection.reset();
        return;
    }
    log(fmt::format("connected over {} ({})", over_wifi ? "WiFi" : "USB", label));
    refresh();
}

void App::rescan() {
    ports = seams.list_units();
    // If the list shrinks from three ports to one, a selection of 2 becomes 1, which is the WiFi
    // entry and still a valid choice.
    if (selected_port > ports.size()) selected_port = ports.size();
}

// The name is a view into name_input, so that field must stay unchanged until the last log line.
// As only ASCII passes, the byte limit is also a character limit.
void App::set_name() {
    const std::string_view name = trim(name_input);
    if (name.empty() || name.size() > kMaxNameBytes || !is_ascii(name)) {
        log("the name is 1..31 ASCII characters");
        return;
    }
    auto reply = request(cmd::SET_NAME, bytes_of(name), kSetTimeoutMs);
    if (!reply) {
        log(fmt::format("name: {}", reply.error()));
        return;
    }
    log(fmt::format("named \"{}\"; phones see it from the next power-up", name));
}

void App::set_passkey() {
    const auto value = six_digits(trim(passkey_input));
    if (!value) {
        log("the passkey is six digits");
        return;
    }
    // Caught here so that no request is sent for a value the device would refuse.
    if (*value == kFactoryPasskey) {
        log("that is the factory default; the device refuses it");
        return;
    }
    Bytes payload;
    put_u32(payload, *value);
    auto reply = request(cmd::SET_PASSKEY, payload, kSetTimeoutMs);
    if (!reply) {
        log(fmt::format("passkey: {}", reply.error()));
        return;
    }
    log("passkey set; the device forgot every phone and took a new BLE address");
    // Cleared only after success; a rejected entry stays in the field to be corrected.
    passkey_input.clear();
    refresh();
}

// Hands the open link over to a device update job. The checks come first, so a refused start
// leaves the identity, credentials and passkey as they were.
void App::update_device_firmware() {
    // A present progress value means a long job is already running, so a second click does
    // nothing.
    if (progress || connection_over_wifi) return;
    if (!manifest || !manifest->firmware) {
        log("no device firmware is published");
        return;
    }
    DeviceUpdateJob job;
    // Copied, so the job does not depend on the manifest staying in place.
    job.firmware = *manifest->firmware;
    // The exchange also empties connection; a plain move would leave the optional engaged around a
    // moved-from Device.
    job.link = std::exchange(connection, std::nullopt);
    if (!job.link) {
        log("no device connected");
        return;
    }
    job.port_name = connected_target;
    // The serial number from the port list is preferred; the one read from the unit fills in when
    // the port is not listed or has none. This must happen before identity is reset below.
    for (const auto& port : ports) {
        if (port.port_name == connected_target) {
            job.serial_number = port.serial_number;
            break;
        }
    }
    if (!job.serial_number && identity) job.serial_number = identity->serial;

    identity.reset();
    credentials.reset();
    passkey.reset();
    // Setting this is what makes the guard at the top turn away another start.
    progress = 0.0f;
    firmware_update_running = true;
    stage_text = "Preparing the update";
    log("device firmware update started");
    start_device_update(std::move(job));
}

}  // namespace vornek::app
