// The commands the confirmation dialogs send once the user confirmed.

#include <gtest/gtest.h>

#include "protocol/codes.hpp"
#include "tests/app/app_harness.hpp"

namespace vornek::app {
namespace {

using sim::Response;
using test::AppOnUnit;

// Lays out a reply of 96 bytes: the SSID from offset 0, the passphrase from offset 32, and zeros
// in the rest. Nothing is checked here, so the SSID must fit in 32 bytes and the passphrase in 64.
// The longest one used below has 64 characters and ends exactly at the last byte.
Bytes credentials_body(const std::string& ssid, const std::string& pass) {
    Bytes b(96, 0);
    std::copy(ssid.begin(), ssid.end(), b.begin());
    std::copy(pass.begin(), pass.end(), b.begin() + 32);
    return b;
}

class Dialogs : public AppOnUnit {
  protected:
    // Connecting reads the unit and logs lines. Both records are cleared afterwards, so each test
    // counts just its own requests and lines.
    void SetUp() override {
        start_usb();
        connect();
        app->activity_log.clear();
        sim.clear_requests();
    }
};

TEST_F(Dialogs, NewRandomPassphraseShowsTheNewCredentials) {
    sim.push(cmd::SET_AP_PASSPHRASE, Response::ok(credentials_body("VK-NEW", "fresh-random-pass")));
    app->confirmation = ConfirmKind::NewApPassphrase;
    app->run_confirmed(ConfirmKind::NewApPassphrase);
    EXPECT_FALSE(app->confirmation);
    ASSERT_EQ(sent(cmd::SET_AP_PASSPHRASE).size(), 1u);
    // An empty payload asks the unit to choose the passphrase, and the reply then carries the new
    // credentials.
    EXPECT_TRUE(sent(cmd::SET_AP_PASSPHRASE)[0].payload.empty());
    EXPECT_EQ(*app->credentials, (Credentials{"VK-NEW", "fresh-random-pass"}));
    EXPECT_TRUE(app->passphrase_revealed);
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{
                  "new passphrase in force; every WiFi client has to rejoin - update the label"}));
}

TEST_F(Dialogs, PassphraseFailuresKeepTheCachedCredentials) {
    const Credentials before = *app->credentials;
    // One byte short of the 96 that hold an SSID and a passphrase, so the reply is rejected even
    // though its status is ok.
    sim.push(cmd::SET_AP_PASSPHRASE, Response::ok(Bytes(95, 'x')));
    app->run_confirmed(ConfirmKind::NewApPassphrase);
    sim.push(cmd::SET_AP_PASSPHRASE, Response::status(0x07));
    app->run_confirmed(ConfirmKind::NewApPassphrase);
    EXPECT_EQ(app->activity_log, (std::vector<std::string>{"passphrase: short reply",
                                                           "passphrase: device refused: failed"}));
    // Neither the short reply nor the refusal may touch what was read on connecting, and nothing
    // is revealed.
    EXPECT_EQ(*app->credentials, before);
    EXPECT_FALSE(app->passphrase_revealed);
}

TEST_F(Dialogs, ATypedPassphraseIsCheckedThenSentAsTyped) {
    struct Case {
        std::string typed;
        bool sent;
    };
    // The lengths 7 and 64 lie just outside the limits, and 8 and 63 just inside. The tab and the
    // accented letter are in texts of valid length, so the character check has to reject them.
    const Case cases[] = {
        {"1234567", false},     {std::string(64, 'p'), false},
        {"tab\tinside", false}, {"caf\xC3\xA9 au lait", false},
        {"8 chars!", true},     {std::string(63, 'p'), true},
    };
    for (const Case& c : cases) {
        sim.clear_requests();
        app->activity_log.clear();
        app->passphrase_input = c.typed;
        // Queued for each case, including those that must not send anything. If such a text were
        // sent, it would get a good reply and the checks below would catch it.
        sim.push(cmd::SET_AP_PASSPHRASE, Response::ok(credentials_body("VK", c.typed)));
        app->run_confirmed(ConfirmKind::SetApPassphrase);
        const auto sets = sent(cmd::SET_AP_PASSPHRASE);
        if (!c.sent) {
            EXPECT_TRUE(sets.empty()) << c.typed;
            EXPECT_EQ(app->activity_log, std::vector<std::string>{
                                             "a WiFi passphrase is 8 to 63 printable characters"});
            EXPECT_EQ(app->passphrase_input, c.typed);
            // The queued reply was not used and would answer the next case's request, so the
            // script is wiped and the default answers are put back.
            sim.clear_script();
            sim::install_default_answers(sim);
            continue;
        }
        ASSERT_EQ(sets.size(), 1u) << c.typed;
        // The bytes go out unchanged, with the blank in "8 chars!" kept.
        EXPECT_EQ(std::string(sets[0].payload.begin(), sets[0].payload.end()), c.typed);
        EXPECT_TRUE(app->passphrase_input.empty());
        EXPECT_EQ(app->credentials->passphrase, c.typed);
        EXPECT_EQ(app->activity_log,
                  std::vector<std::string>{"custom passphrase in force; every WiFi client has to "
                                           "rejoin - update the label"});
    }
}

TEST_F(Dialogs, ATypedPassphraseStaysInTheFieldWhenTheReplyHoldsNoCredentials) {
    app->passphrase_input = "a good passphrase";
    // The status is ok but the body is empty. The field may be cleared only once the credentials
    // have been read from the reply, or the user would lose the typed text.
    sim.push(cmd::SET_AP_PASSPHRASE, Response::ok());
    app->run_confirmed(ConfirmKind::SetApPassphrase);
    EXPECT_EQ(app->passphrase_input, "a good passphrase");
    EXPECT_EQ(app->activity_log.back(), "passphrase: short reply");
}

TEST_F(Dialogs, NewRandomPasskeyReadsFourLittleEndianBytes) {
    // The lowest byte comes first, so 01 02 03 00 is read as 0x030201, which is 197121.
    sim.push(cmd::SET_PASSKEY, Response::ok(Bytes{0x01, 0x02, 0x03, 0x00}));
    app->run_confirmed(ConfirmKind::NewPasskey);
    ASSERT_EQ(sent(cmd::SET_PASSKEY).size(), 1u);
    EXPECT_TRUE(sent(cmd::SET_PASSKEY)[0].payload.empty());
    EXPECT_EQ(app->passkey, 0x030201u);
    EXPECT_TRUE(app->passkey_revealed);
    EXPECT_EQ(app->activity_log.back(),
              "new random passkey in force; every paired phone pairs again with it - update the "
              "label");

    // Three bytes are too few for the number, so the line reports a short reply and the passkey
    // from the first run stays.
    sim.push(cmd::SET_PASSKEY, Response::ok(Bytes{9, 9, 9}));
    app->run_confirmed(ConfirmKind::NewPasskey);
    EXPECT_EQ(app->activity_log.back(), "passkey: short reply");
    EXPECT_EQ(app->passkey, 0x030201u);
}

TEST_F(Dialogs, FactoryResetOverUsbReadsTheUnitAgain) {
    app->run_confirmed(ConfirmKind::FactoryReset);
    EXPECT_EQ(sent(cmd::FACTORY_RESET).size(), 1u);
    // Checked at the front, because reading the unit again after the reset may add lines behind
    // it.
    EXPECT_EQ(app->activity_log.front(),
              "factory reset: default name, WiFi mode, phones forgotten; a new random passkey and "
              "a new random access point passphrase are in force (every WiFi client has to "
              "rejoin) - read both here");
    // SetUp cleared the requests made on connecting, so this one read was caused by the reset.
    EXPECT_EQ(sent(cmd::GET_VERSION).size(), 1u);
    EXPECT_TRUE(app->connection);

    // A refused reset ends in a line with the device's reason.
    sim.push(cmd::FACTORY_RESET, Response::status(0x0E));
    app->run_confirmed(ConfirmKind::FactoryReset);
    EXPECT_EQ(app->activity_log.back(), "factory reset: device refused: device in use");
}

// A separate fixture, because Dialogs would already have started and connected over USB in its
// SetUp.
class WifiDialogs : public AppOnUnit {};

TEST_F(WifiDialogs, FactoryResetOverTheAccessPointDisconnects) {
    start_wifi();
    connect();
    app->activity_log.clear();
    app->run_confirmed(ConfirmKind::FactoryReset);
    // Over WiFi the reset takes the access point down, so the App closes the link instead of
    // reading the unit again. The log order below shows that the explanation comes before
    // "disconnected".
    EXPECT_FALSE(app->connection);
    EXPECT_FALSE(app->credentials);
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{
                  "factory reset done: the access point restarted with a new random passphrase, "
                  "so this link is gone; connect over USB to read the new passphrase and passkey "
                  "for the label",
                  "disconnected"}));
}

TEST_F(WifiDialogs, WithoutAConnectionTheCommandsOnlyLog) {
    // The App is made but connect() is left out, so both commands find no link.
    start_wifi();
    app->run_confirmed(ConfirmKind::NewPasskey);
    app->run_confirmed(ConfirmKind::FactoryReset);
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{"passkey: not connected", "factory reset: not connected"}));
    // Counts every request since the simulator started, so it also shows that starting the App
    // sends nothing to the unit.
    EXPECT_EQ(sim.request_count(), 0u);
}

}  // namespace
}  // namespace vornek::app
