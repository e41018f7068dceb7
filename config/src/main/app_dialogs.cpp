// What the confirmation dialogs, the update offer and the announcement window do once
// the user has answered them.

#include <fmt/format.h>

#include "main/app.hpp"
#include "protocol/codes.hpp"

namespace vornek::app {
namespace {

constexpr std::uint32_t kPassphraseTimeoutMs = 8000;
constexpr std::uint32_t kPasskeyTimeoutMs = 5000;
constexpr std::uint32_t kResetTimeoutMs = 5000;

// The length comes from the view itself, so eight typed ASCII characters become eight bytes with
// no terminator added.
ByteView bytes_of(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a ConfirmKind is added. Until a case exists, the new kind falls through to the empty title at
// the end.
std::string_view confirm_title(ConfirmKind kind) {
    switch (kind) {
        case ConfirmKind::NewApPassphrase:
            return "New access point passphrase";
        case ConfirmKind::SetApPassphrase:
            return "Set access point passphrase";
        case ConfirmKind::NewPasskey:
            return "New random BLE passkey";
        case ConfirmKind::FactoryReset:
            return "Factory reset";
    }
    return "";
}

std::string_view confirm_question(ConfirmKind kind) {
    switch (kind) {
        case ConfirmKind::NewApPassphrase:
            return "The device will generate a new random passphrase and restart its access "
                   "point. Every WiFi client has to rejoin with it, and the label on the unit "
                   "is out of date until it is replaced. Continue?";
        case ConfirmKind::SetApPassphrase:
            return "The device will take the passphrase you typed and restart its access "
                   "point. Every WiFi client has to rejoin with it, and the label on the unit "
                   "is out of date until it is replaced. A passphrase is only as strong as you "
                   "make it. Continue?";
        case ConfirmKind::NewPasskey:
            return "The device will draw a new random six-digit passkey. Every paired phone is "
                   "forgotten and pairs again with the new one, and the label on the unit is "
                   "out of date until it is replaced. Continue?";
        case ConfirmKind::FactoryReset:
            return "Default name and WiFi mode, every paired phone forgotten, and a new random "
                   "passkey and access point passphrase at once: every WiFi client drops, and "
                   "over WiFi this app loses the device until the new passphrase is read over "
                   "USB. Continue?";
    }
    return "";
}

// Shared by both passphrase branches of run_confirmed. An error and a reply below
// kCredentialsBodySize each log one line and leave the stored credentials and the reveal flag as
// they were; a longer reply than the minimum is accepted.
void App::store_credentials_reply(const Result<Bytes>& reply, std::string_view success_line) {
    if (!reply) {
        log(fmt::format("passphrase: {}", reply.error()));
    } else if (reply->size() < kCredentialsBodySize) {
        log("passphrase: short reply");
    } else {
        // Parsing has to stay behind the size test, which is what guarantees a full credentials
        // body here.
        credentials = parse_credentials(*reply);
        passphrase_revealed = true;
        log(success_line);
    }
}

// Carries out the action the user agreed to, each branch sending its own command and logging how
// it went. The kind is taken by value, so clearing the confirmation first cannot change it, even
// if the caller passed the value stored there.
void App::run_confirmed(ConfirmKind kind) {
    confirmation.reset();
    switch (kind) {
        case ConfirmKind::NewApPassphrase: {
            // An empty body asks the device to draw the passphrase itself; the branch below sends
            // the same command with the typed text as its body.
            auto reply = request(cmd::SET_AP_PASSPHRASE, {}, kPassphraseTimeoutMs);
            store_credentials_reply(
                reply,
                "new passphrase in force; every WiFi client has to rejoin - update the label");
            break;
        }
        case ConfirmKind::SetApPassphrase: {
            // The validity test and the request both work on this one copy, which lives until the
            // branch ends and so outlasts the view that bytes_of makes of it.
            const std::string typed = passphrase_input;
            // Checked before anything is sent, so a bad passphrase costs no request and leaves the
            // typed text in the field to be corrected.
            if (!passphrase_valid(typed)) {
                log("a WiFi passphrase is 8 to 63 printable characters");
                break;
            }
            auto reply = request(cmd::SET_AP_PASSPHRASE, bytes_of(typed), kPassphraseTimeoutMs);
            // This repeats the success condition of store_credentials_reply and has to change with
            // it. The input field is emptied when the device took the passphrase; after an error
            // or a short reply the text stays for another try.
            const bool took = reply && reply->size() >= kCredentialsBodySize;
            store_credentials_reply(reply,
                                    "custom passphrase in force; every WiFi client has to "
                                    "rejoin - update the label");
            if (took) passphrase_input.clear();
            break;
        }
        case ConfirmKind::NewPasskey: {
            // As with the passphrase, the empty body leaves the draw to the device, which sends
            // the number it chose back in the reply.
            auto reply = request(cmd::SET_PASSKEY, {}, kPasskeyTimeoutMs);
            if (!reply) {
                log(fmt::format("passkey: {}", reply.error()));
            } else if (reply->size() < 4) {
                log("passkey: short reply");
            } else {
                // get_u32 is given a bare pointer and no length, so the four-byte test above must
                // come first. The passkey is kept as a number; the Bluetooth card restores leading
                // zeros when it shows it.
                passkey = get_u32(reply->data());
                passkey_revealed = true;
                log("new random passkey in force; every paired phone pairs again with it - "
                    "update the label");
            }
            break;
        }
        case ConfirmKind::FactoryReset: {
            // The body of this reply is not looked at: the new passkey and passphrase are not
            // taken from it, which is why the USB branch goes on to refresh.
            auto reply = request(cmd::FACTORY_RESET, {}, kResetTimeoutMs);
            if (!reply) {
                log(fmt::format("factory reset: {}", reply.error()));
            } else if (connection_over_wifi) {
                log("factory reset done: the access point restarted with a new random "
                    "passphrase, so this link is gone; connect over USB to read the new "
                    "passphrase and passkey for the label");
                // The restarted access point has taken the link with it, so the connection is
                // dropped here instead of being used for a refresh.
                disconnect();
            } else {
                log("factory reset: default name, WiFi mode, phones forgotten; a new random "
                    "passkey and a new random access point passphrase are in force (every WiFi "
                    "client has to rejoin) - read both here");
                // Over USB the connection is kept, and the refresh goes with the log line's
                // promise that both new secrets can be read here.
                refresh();
            }
            break;
        }
    }
}

// Tells the window which release to offer, if any. The release is returned by value, so the
// caller's copy stays valid even if the manifest is replaced while the offer is showing.
std::optional<update::InstallerRelease> App::offered_release() {
    // A running job merely hides the offer: update_offered stays set, so the offer comes back once
    // progress is empty again.
    if (!update_offered || progress) return std::nullopt;
    if (!manifest || !manifest->installer) {
        // With no installer in the manifest there is nothing to offer, so the flag is dropped and
        // the offer does not return by itself when a later manifest has one.
        update_offered = false;
        return std::nullopt;
    }
    return *manifest->installer;
}

void App::accept_update_offer(const update::InstallerRelease& release) {
    update_offered = false;
    start_installer_download(release);
}

// Closes the offer like accepting it does, but records the version turned down instead of starting
// a download.
void App::defer_update_offer(const update::InstallerRelease& release) {
    update_offered = false;
    dismissed_update = release.version;
}

void App::acknowledge_announcement() {
    if (!announcement) return;
    // The id has to be recorded before the next lookup, or the same announcement would be found
    // again. With a and b both unseen, acknowledging a brings up b, and acknowledging b leaves
    // none.
    seen_announcements.insert(announcement->id);
    announcement = first_unseen_announcement();
}

// Goes through the announcements in manifest order and returns a copy of the first whose id is not
// in seen_announcements. Without a manifest, or with each one seen, the result is empty, which
// also ends the chain in acknowledge_announcement.
std::optional<update::Announcement> App::first_unseen_announcement() const {
    if (!manifest) return std::nullopt;
    for (const auto& a : manifest->announcements) {
        if (!seen_announcements.contains(a.id)) return a;
    }
    return std::nullopt;
}

}  // namespace vornek::app
