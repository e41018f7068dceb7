/*
 * Draws the window's cards headless and checks what each state of the app puts on screen. A test
 * starts the fixture, sets fields of app or a fake link, calls frame(), then looks up the drawn
 * items by kind and text. State changed by hand needs another frame() before it shows, and click()
 * acts on an item already drawn. Openers and links are fakes, so refusals and the log lines they
 * cause are predictable. Limits are tested on both sides, such as 5999 and 6000 mV.
 */
#include <imgui.h>

#include "headless.hpp"

namespace vornek::window::test {
namespace {

using app::ConfirmKind;

// A port with a serial is listed as "COM3  (SN-1)"; with nullopt the name stands alone, as for
// COM9.
UsbUnitPort port(const char* name, std::optional<std::string> serial) {
    return UsbUnitPort{name, std::move(serial), true};
}

// Versions are packed with one byte for each of the lower parts, so 0x010004 is 1.0.4, the first
// firmware whose passkey can be read. Flags 0x05 sets bits 0 and 2, CAN and ISO 15765.
app::UnitIdentity identity(std::uint32_t esp = 0x010004) {
    app::UnitIdentity id;
    id.serial = "VF-000123";
    id.esp = esp;
    id.stm32 = 0x010100;
    id.flags = 0x05;
    id.vehicle_mv = 12480;
    id.hw_rev = 2;
    return id;
}

// --- DEVICE -------------------------------------------------------------------------

TEST_F(WindowFrame, DeviceCardWithoutPortsOffersTheAccessPoint) {
    start();
    frame();
    EXPECT_EQ(item("combo", "WiFi access point").text, "WiFi access point");
    EXPECT_TRUE(has("field", "wifi_target"));
    EXPECT_NE(label_starting("No USB device found."), nullptr);
    EXPECT_TRUE(item("button", "Connect").enabled);
    EXPECT_FALSE(has("button", "Disconnect"));

    // "Connect" takes the address as typed in the field.
    app->wifi_target = " 127.0.0.1:9 ";
    click(item("button", "Connect"));
    // The blanks around the typed address are trimmed before dialling, and one click makes exactly
    // one attempt.
    EXPECT_EQ(dialled, std::vector<std::string>{"127.0.0.1:9"});
    ASSERT_FALSE(app->activity_log.empty());
    EXPECT_EQ(app->activity_log.back(),
              "127.0.0.1:9: refused - is this PC on the device's access point?");
}

TEST_F(WindowFrame, DeviceCardListsPortsAndKeepsTheAddressRowForTheAccessPointOnly) {
    // Set before start(), so the window opens with both ports; a list changed later is picked up
    // by Rescan.
    units = {port("COM3", "SN-1"), port("COM9", std::nullopt)};
    start();
    frame();
    EXPECT_TRUE(has("combo", "COM3  (SN-1)"));
    EXPECT_FALSE(has("field", "wifi_target"));
    EXPECT_EQ(label_starting("No USB device found."), nullptr);

    // The picker's list: both ports, then the access point, the selection marked.
    click(item("combo", "COM3  (SN-1)"));
    EXPECT_TRUE(item("selectable", "COM3  (SN-1)").selected);
    EXPECT_FALSE(item("selectable", "COM9").selected);
    click(item("selectable", "WiFi access point"));
    // The access point has no entry in ports: its index is the length of the list, here 2 after
    // COM3 at 0 and COM9 at 1.
    EXPECT_EQ(app->selected_port, 2u);
    frame();
    EXPECT_TRUE(has("combo", "WiFi access point"));
    EXPECT_TRUE(has("field", "wifi_target"));
    // Ports exist, so no no-unit note.
    EXPECT_EQ(label_starting("No USB device found."), nullptr);
}

TEST_F(WindowFrame, DeviceCardIndexPastThePortsSelectsTheAccessPoint) {
    units = {port("COM3", std::nullopt)};
    start();
    // With one port, 1 is the regular index of the access point; 7 must be taken the same way
    // rather than read past the list.
    app->selected_port = 7;
    frame();
    EXPECT_TRUE(has("combo", "WiFi access point"));
    EXPECT_TRUE(has("field", "wifi_target"));

    // Rescan replaces the list; the access point stays selected at the new length.
    units = {port("COM4", std::nullopt)};
    click(item("button", "Rescan"));
    ASSERT_EQ(app->ports.size(), 1u);
    EXPECT_EQ(app->ports[0].port_name, "COM4");
    // The stale 7 has been brought down to the new length, so it still means the access point and
    // not COM4.
    EXPECT_EQ(app->selected_port, 1u);
}

TEST_F(WindowFrame, DeviceCardConnectRaisesTheActionAndDisconnectReplacesIt) {
    units = {port("COM3", std::nullopt)};
    start();
    frame();
    click(item("button", "Connect"));
    // The fake opener refuses; the action ran and logged its failure.
    ASSERT_FALSE(app->activity_log.empty());
    EXPECT_EQ(app->activity_log.back(), "COM3: no such port");
    // Puts a working link in place directly, past the opener that has just refused.
    connect_usb();
    frame();
    EXPECT_TRUE(has("button", "Disconnect"));
    EXPECT_FALSE(has("button", "Connect"));
}

// --- IDENTITY ------------------------------------------------------------------------

TEST_F(WindowFrame, IdentityCardWithoutIdentity) {
    start();
    frame();
    EXPECT_TRUE(has("label", "Connect to read the unit's identity."));
    EXPECT_FALSE(item("button", "Refresh").enabled);
    // A link without an identity is a state of its own: the card says it is reading, and Refresh
    // already works.
    connect_usb();
    frame();
    EXPECT_TRUE(has("label", "reading..."));
    EXPECT_TRUE(item("button", "Refresh").enabled);
}

TEST_F(WindowFrame, IdentityCardSupplyThreshold) {
    start();
    struct Case {
        std::uint32_t mv;
        const char* shown;
        bool low;
    };
    // 5999 mV also rounds to "6.0 V", so the warning must be decided from the millivolts and not
    // from the text shown. 12480 mV is 12.48 V and rounds up to 12.5.
    const Case cases[] = {{6000, "6.0 V", false}, {5999, "6.0 V", true}, {12480, "12.5 V", false}};
    for (const Case& c : cases) {
        app->identity = identity();
        app->identity->vehicle_mv = c.mv;
        frame();
        EXPECT_TRUE(has("label", c.shown)) << c.mv;
        EXPECT_EQ(has("label", "no 12 V on the OBD connector: CAN is off"), c.low) << c.mv;
        const app::Palette p = app::palette_for(true);
        bool dot = false;
        // Other dots may be on screen too, so one dot of the expected colour is enough.
        for (const auto& i : items)
            dot = dot || (i.kind == "dot" && i.colour == colour(c.low ? p.amber : p.green));
        EXPECT_TRUE(dot) << c.mv;
    }
    // Zero stands for a voltage that was not read and must not appear as 0.0 V or as low supply.
    app->identity->vehicle_mv = 0;
    frame();
    EXPECT_TRUE(has("label", "not read"));
}

TEST_F(WindowFrame, IdentityCardChips) {
    start();
    struct Case {
        std::uint32_t flags;
        std::vector<std::string> protocols;
    };
    // Bits 0 to 5 each name a protocol. 0x100 sets only bit 8, which names none, so the card falls
    // back to "none reported"; 0x21 sets bits 0 and 5, the first and the last.
    const Case cases[] = {
        {0x100, {"none reported"}},
        {0x3F, {"CAN", "CAN FD", "ISO 15765", "ISO 9141", "ISO 14230", "TP2.0 / KWP2000"}},
        {0x21, {"CAN", "TP2.0 / KWP2000"}},
    };
    for (const Case& c : cases) {
        // The major part is everything above the low 16 bits: 0x01000104 splits into 0x0100, 0x01
        // and 0x04, which gives 256.1.4. A major cut to one byte would show 0.
        app->identity = identity(0x01000104);
        app->identity->flags = c.flags;
        app->identity->hw_rev = 0;
        frame();
        std::vector<std::string> chips;
        for (const auto& i : items) {
            if (i.kind == "chip") chips.push_back(i.text);
        }
        // The firmware row first, then the protocols in bit order.
        ASSERT_GE(chips.size(), 3u);
        EXPECT_EQ(chips[0], "ESP 256.1.4");
        EXPECT_EQ(chips[1], "STM32 1.1.0");
        EXPECT_EQ(chips[2], "hw rev 0");
        // The three firmware chips are skipped; the size check above keeps begin() + 3 within the
        // vector.
        EXPECT_EQ(std::vector<std::string>(chips.begin() + 3, chips.end()), c.protocols);
    }
    EXPECT_TRUE(has("value", "VF-000123"));
}

// --- BLUETOOTH -----------------------------------------------------------------------

TEST_F(WindowFrame, BluetoothCardPasskeyRowAndRandomButton) {
    start();
    struct Case {
        const char* what;
        int link;  // 0 none, 1 USB, 2 WiFi
        std::optional<std::uint32_t> esp;
        const char* note;
        bool random;
    };
    // Each row fails one condition more narrowly than the row before: no link, the wrong link,
    // firmware one patch too old at 0x010003, and at last all of them met.
    const Case cases[] = {
        {"no link", 0, std::nullopt, "not connected", false},
        {"over WiFi", 2, 0x010004, "readable over USB only", false},
        {"old firmware", 1, 0x010003, "readable from firmware 1.0.4", false},
        {"readable", 1, 0x010004, "not read", true},
    };
    for (const Case& c : cases) {
        // The app lives through all rows, so link and identity are cleared each time; otherwise a
        // row would inherit them from the one before.
        app->connection.reset();
        if (c.link == 1) connect_usb();
        if (c.link == 2) connect_wifi();
        app->identity.reset();
        if (c.esp) app->identity = identity(*c.esp);
        frame();
        EXPECT_TRUE(has("label", c.note)) << c.what;
        EXPECT_EQ(item("button", "Random").enabled, c.random) << c.what;
        // Name and passkey buttons follow the link alone, whatever the inputs hold.
        EXPECT_EQ(item("button", "Set name").enabled, c.link != 0) << c.what;
        EXPECT_EQ(item("button", "Set").enabled, c.link != 0) << c.what;
        EXPECT_EQ(item("field", "ble_name").enabled, c.link != 0) << c.what;
    }
}

TEST_F(WindowFrame, BluetoothCardPasskeySecretRow) {
    start();
    connect_usb();
    app->identity = identity();
    // Four digits on purpose of the padding: the passkey is shown and copied with six, as 004321.
    app->passkey = 4321;
    frame();
    EXPECT_TRUE(has("value", "\u2022\u2022\u2022\u2022\u2022\u2022"));
    click(item("button", "Copy"));
    // Copy hands out the real digits while the row still shows bullets.
    EXPECT_STREQ(ImGui::GetClipboardText(), "004321");
    click(item("button", "Show"));
    EXPECT_TRUE(app->passkey_revealed);
    frame();
    EXPECT_TRUE(has("value", "004321"));
    EXPECT_TRUE(has("button", "Hide"));
}

TEST_F(WindowFrame, BluetoothRandomAsksForConfirmationInTheSameFrame) {
    start();
    connect_usb();
    app->identity = identity();
    frame();
    click(item("button", "Random"));
    ASSERT_TRUE(app->confirmation.has_value());
    EXPECT_EQ(*app->confirmation, ConfirmKind::NewPasskey);
    // No frame() since the click: the dialog must be drawn in the same frame that handled the
    // button.
    EXPECT_TRUE(has("label", "New random BLE passkey"));
    EXPECT_TRUE(has("button", "Continue"));
}

// --- WIFI ACCESS POINT ---------------------------------------------------------------

TEST_F(WindowFrame, WifiCardPassphraseInputDecidesSetPassword) {
    start();
    connect_usb();
    struct Case {
        std::string input;
        bool valid;
    };
    // The accepted length is 8 to 63. The tab and the accented text are within it at 10 and 11
    // bytes, so only the check for printable ASCII can turn them down.
    const Case cases[] = {
        {std::string(7, 'a'), false}, {std::string(8, 'a'), true},
        {std::string(63, 'z'), true}, {std::string(64, 'z'), false},
        {"with blanks ok", true},     {"tab\tinside", false},
        {"caf\xc3\xa9-latte", false}, {"", false},
    };
    for (const Case& c : cases) {
        app->passphrase_input = c.input;
        frame();
        EXPECT_EQ(item("button", "Set password").enabled, c.valid) << c.input;
        EXPECT_TRUE(item("field", "wifi_pw").enabled);
    }
}

TEST_F(WindowFrame, WifiCardOverWifiShowsCredentialsButChangesNothing) {
    start();
    connect_wifi();
    app->credentials = Credentials{"VORNEK-1234", "correct horse"};
    // A valid text, so that the WiFi link is the only thing left to disable the button.
    app->passphrase_input = "a valid passphrase";
    frame();
    EXPECT_TRUE(has("value", "VORNEK-1234"));
    std::string bullets;
    // One bullet for each of the 13 characters of "correct horse"; unlike the passkey, the mask
    // follows the length of the secret.
    for (int i = 0; i < 13; ++i) bullets += "\u2022";
    EXPECT_TRUE(has("value", bullets));
    EXPECT_FALSE(item("field", "wifi_pw").enabled);
    EXPECT_FALSE(item("button", "Set password").enabled);
    EXPECT_FALSE(item("button", "New random passphrase").enabled);
    EXPECT_TRUE(
        has("label", "over USB only: a new passphrase drops every WiFi client, this one included"));
    // No passkey over WiFi: no copy button.
    EXPECT_FALSE(has("button", "Copy label text"));
    EXPECT_TRUE(has("label", "needs the passkey too: connect over USB"));
}

TEST_F(WindowFrame, WifiCardWithoutLinkOrCredentials) {
    start();
    frame();
    EXPECT_TRUE(has("label", "Connect to read the access point credentials."));
    EXPECT_FALSE(item("field", "wifi_pw").enabled);
    EXPECT_FALSE(item("button", "New random passphrase").enabled);
    EXPECT_TRUE(has("label",
                    "a custom or random passphrase drops every WiFi client and needs a new label"));
    // With a link but no credentials yet, the prompt to connect gives way to "not read".
    connect_usb();
    frame();
    EXPECT_TRUE(has("label", "not read"));
}

TEST_F(WindowFrame, WifiCardCopiesTheLabelWhileThePassphraseIsMasked) {
    start();
    connect_usb();
    app->credentials = Credentials{"VORNEK-1234", "s3cret pass"};
    // Padded to 000042 in the label, the same as in the passkey row.
    app->passkey = 42;
    frame();
    click(item("button", "Copy label text"));
    EXPECT_STREQ(ImGui::GetClipboardText(),
                 "SSID VORNEK-1234\nWiFi passphrase s3cret pass\nBLE passkey 000042");
    EXPECT_FALSE(app->passphrase_revealed);
    click(item("button", "New random passphrase"));
    ASSERT_TRUE(app->confirmation.has_value());
    EXPECT_EQ(*app->confirmation, ConfirmKind::NewApPassphrase);
}

// --- RESET and J2534 -----------------------------------------------------------------

TEST_F(WindowFrame, ResetCardFollowsTheLinkAndCancelLogsNothing) {
    start();
    frame();
    EXPECT_FALSE(item("button", "Factory reset\u2026").enabled);
    EXPECT_NE(label_starting("Pick \"VORNEK FLASHER\" in the application's own device list"),
              nullptr);
    // WiFi is enough for a reset, unlike the passkey and passphrase changes, which need USB.
    connect_wifi();
    frame();
    EXPECT_TRUE(item("button", "Factory reset\u2026").enabled);
    click(item("button", "Factory reset\u2026"));
    ASSERT_TRUE(app->confirmation.has_value());
    EXPECT_EQ(*app->confirmation, ConfirmKind::FactoryReset);
    EXPECT_TRUE(has("button", "Reset the unit"));
    // A copy, because the comparison after Cancel must be with the log as it was before.
    const auto log_before = app->activity_log;
    click(item("button", "Cancel"));
    EXPECT_FALSE(app->confirmation.has_value());
    EXPECT_EQ(app->activity_log, log_before);
    frame();
    EXPECT_FALSE(has("button", "Reset the unit"));
}

// --- ACTIVITY ------------------------------------------------------------------------

TEST_F(WindowFrame, ActivityCardEmptyThenScrolledToTheNewestLine) {
    start();
    app->activity_log.clear();
    frame();
    EXPECT_TRUE(has("label", "Nothing yet."));
    EXPECT_FALSE(item("button", "Clear").enabled);

    for (int i = 1; i <= 40; ++i) app->log("line " + std::to_string(i));
    // Two frames, because ImGui knows the height of new content only after laying it out, so the
    // scroll to the end settles one frame later.
    frame();
    frame();
    const DrawnItem& area = item("area", "activity_log");
    const DrawnItem& last = item("label", "line 40");
    const DrawnItem& first = item("label", "line 1");
    EXPECT_LE(area.max.y - area.min.y, 150.0f);
    EXPECT_GT(area.max.y - area.min.y, 100.0f);
    // Scrolled to the bottom: the newest line inside the area, the oldest above it.
    EXPECT_GE(last.min.y, area.min.y);
    // Half a point of slack allows for rounding of the scroll position.
    EXPECT_LE(last.max.y, area.max.y + 0.5f);
    EXPECT_LT(first.max.y, area.min.y);
    click(item("button", "Clear"));
    EXPECT_TRUE(app->activity_log.empty());
}

TEST_F(WindowFrame, ActivityCardWrapsLongLinesAndFitsThemInItsHeight) {
    start();
    app->activity_log.clear();
    // No blanks in the text, so wrapping has to break inside the word.
    app->log(std::string(200, 'x'));
    frame();
    frame();
    const DrawnItem& area = item("area", "activity_log");
    const DrawnItem& line = item("label", std::string(200, 'x'));
    // Wrapped inside the card: several lines tall, no wider than the area, fully shown.
    EXPECT_LE(line.max.x, area.max.x + 0.5f);
    EXPECT_GT(line.max.y - line.min.y, 30.0f);
    // Below its maximum height the area takes the height of its content, so a single wrapped line
    // needs no scrolling.
    EXPECT_NEAR(area.max.y - area.min.y, line.max.y - line.min.y, 1.0f);
}

}  // namespace
}  // namespace vornek::window::test
