// App::request and App::refresh: the window's requests to the unit and their texts.

#include <fmt/format.h>

#include "common/text.hpp"
#include "main/app.hpp"
#include "protocol/codes.hpp"

namespace vornek::app {
namespace {

constexpr std::uint32_t kReadTimeoutMs = 2000;
constexpr std::uint32_t kSetModeTimeoutMs = 3000;
// Compared with the identity's esp field in read_passkey: 0x010003 skips the passkey request,
// 0x010004 lets it through.
constexpr std::uint32_t kFirstReadablePasskeyEsp = 0x010004;

// Strips NULs from the end only: "AB12" followed by two NULs gives "AB12", while a NUL between
// characters stays. A body of nothing but NULs gives an empty string.
std::string serial_from(const Bytes& body) {
    std::string s =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace

std::string window_status_text(std::uint8_t status) {
    switch (status) {
        case 0x01:
            return "not supported on this transport";
        case 0x02:
            return "invalid channel";
        case 0x06:
            return "invalid flags";
        case 0x07:
            return "failed";
        case 0x08:
            return "device not connected";
        case 0x09:
            return "timeout";
        case 0x0A:
            return "invalid message";
        case 0x0E:
            return "device in use";
        default:
            return fmt::format("status 0x{:02X}", status);
    }
}

// A Status error with 0x09 reads "device refused: timeout", while a Timeout of the link itself
// reads "no answer", so the log keeps the two apart.
std::string window_request_text(const LinkError& error) {
    switch (error.kind) {
        case LinkError::Kind::Timeout:
            return "no answer";
        case LinkError::Kind::Status:
            return fmt::format("device refused: {}", window_status_text(error.status));
        case LinkError::Kind::Closed:
            return "cancelled";
        case LinkError::Kind::Failed:
            return fmt::format("link: {}", error.text);
    }
    // Reached only if kind holds a value outside the four cases, since each of them returns.
    return "no answer";
}

// Turns a link error into display text, so callers can log it as it stands. Without a connection
// nothing is sent.
Result<Bytes> App::request(std::uint8_t cmd, ByteView payload, std::uint32_t timeout_ms) {
    if (!connection) return fail("not connected");
    auto reply = connection->request(0, cmd, payload, timeout_ms);
    if (!reply) return fail(window_request_text(reply.error()));
    return std::move(reply.value().body);
}

// Sends its requests one after another, each with its own time limit. A failed or short identity
// reply leaves identity as it was, and the three reads at the end still run.
void App::refresh() {
    auto version = request(cmd::GET_VERSION, {}, kReadTimeoutMs);
    auto serial = request(cmd::GET_SERIAL, {}, kReadTimeoutMs);
    auto status = request(cmd::GET_STATUS, {}, kReadTimeoutMs);
    auto vbatt = request(cmd::READ_VBATT, {}, kReadTimeoutMs);

    if (!version || !serial || !status) {
        // Picks the first failure in the order version, serial, status, so a single line is logged
        // even when several failed.
        const auto& failed = !version ? version.error() : !serial ? serial.error() : status.error();
        log(fmt::format("identity: {}", failed));
    } else if (version->size() < kVersionBodySize || status->size() < 4) {
        log("identity: short reply");
    } else {
        UnitIdentity id;
        id.serial = serial_from(*serial);
        // connection is present: the three requests above got replies.
        id.security = get_security(*connection);
        // These fields are read at fixed offsets, so the size check above has to come first.
        const std::uint8_t* v = version->data();
        id.hw_rev = v[1];
        id.esp = get_u32(v + 4);
        id.stm32 = get_u32(v + 8);
        id.flags = get_u32(v + 12);
        // READ_VBATT may fail or come back short without losing the rest of the identity; the
        // field is then 0.
        id.vehicle_mv = vbatt && vbatt->size() >= 4 ? get_u32(vbatt->data()) : 0;
        // Tests bit 4 alone: a first byte of 0x12 gives true, 0x02 gives false.
        id.factory_passkey = ((*status)[0] & 0x10) != 0;
        identity = std::move(id);
    }
    read_wifi_mode();
    read_credentials();
    // Comes after the identity is stored, because it decides by the esp field whether to ask at
    // all.
    read_passkey();
}

void App::read_wifi_mode() {
    // An empty payload reads the mode; the same command with one byte sets it.
    auto mode = request(cmd::WIFI_MODE, {}, kReadTimeoutMs);
    if (!mode) {
        log(fmt::format("mode: {}", mode.error()));
        return;
    }
    if (mode->empty()) {
        log("mode: short reply");
        return;
    }
    // Only a unit that reports 0 is switched to 1, and not when the link itself runs over WiFi.
    if ((*mode)[0] != 0 || connection_over_wifi) return;
    const std::uint8_t client_mode[] = {1};
    auto set = request(cmd::WIFI_MODE, client_mode, kSetModeTimeoutMs);
    if (set) {
        log("WiFi mode: a J2534 client on the access point may drive the bus");
    } else {
        log(fmt::format("mode: {}", set.error()));
    }
}

// A failed or short reply leaves the earlier credentials in place.
void App::read_credentials() {
    auto body = request(cmd::GET_CREDENTIALS, {}, kReadTimeoutMs);
    if (!body) {
        log(fmt::format("credentials: {}", body.error()));
    } else if (body->size() < kCredentialsBodySize) {
        log("credentials: short reply");
    } else {
        credentials = parse_credentials(*body);
    }
}

void App::read_passkey() {
    // Cleared first, so a skipped, failed or short read never leaves an earlier passkey behind.
    passkey.reset();
    if (connection_over_wifi || !identity || identity->esp < kFirstReadablePasskeyEsp) return;
    auto body = request(cmd::GET_PASSKEY, {}, kReadTimeoutMs);
    if (!body) {
        log(fmt::format("passkey: {}", body.error()));
    } else if (body->size() < 4) {
        log("passkey: short reply");
    } else {
        passkey = get_u32(body->data());
    }
}

}  // namespace vornek::app
