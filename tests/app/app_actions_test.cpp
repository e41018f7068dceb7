// The user actions against the simulated unit: connecting, naming, passkeys, rescans and
// handing the link to the firmware update.

#include <gtest/gtest.h>

#include "protocol/codes.hpp"
#include "tests/app/app_harness.hpp"

namespace vornek::app {
namespace {

using sim::Response;
using test::AppOnUnit;
using Kind = UiAction::Kind;

// Each test calls start_usb() or start_wifi() first, because app is a null pointer until one of
// them has built the App.
class Actions : public AppOnUnit {};

TEST_F(Actions, ConnectOverUsbLabelsTheLinkWithThePortName) {
    start_usb();
    connect();
    EXPECT_FALSE(app->connection_over_wifi);
    EXPECT_EQ(app->connected_target, sim.pty_path());
    EXPECT_EQ(sent(cmd::PING).size(), 1u);
    // front() pins this as the first line in the log, so nothing may be logged ahead of it; lines
    // added later in the connect do not matter here.
    EXPECT_EQ(app->activity_log.front(), "connected over USB (" + sim.pty_path() + ")");

    // A second connect closes the first link before opening the port again.
    app->carry_out(UiAction::of(Kind::Connect));
    ASSERT_TRUE(app->connection);
    // The line is looked up anywhere in the log, because the second connect adds its own lines
    // after it.
    EXPECT_TRUE(logged("disconnected"));
}

TEST_F(Actions, TheWifiWordGoesToTheAccessPointThroughTheConnector) {
    start_wifi();
    // The blanks and the tab have to be trimmed before the word is compared with "wifi".
    app->wifi_target = "  wifi \t";
    connect();
    EXPECT_EQ(world.dialled, (std::vector<std::string>{"192.168.4.1:3542"}));
    EXPECT_TRUE(app->connection_over_wifi);
    EXPECT_EQ(app->connected_target, "192.168.4.1:3542");
    EXPECT_TRUE(logged("connected over WiFi (192.168.4.1:3542)"));
}

TEST_F(Actions, ConnectFailuresEndWithOneLineAndNoLink) {
    start_wifi();
    struct Case {
        std::string target;
        std::optional<platform::OsError> connect_error;
        std::string line;
    };
    // The first two targets fail as text and the third fails in the connector. The two blanks are
    // quoted as "" in the expected line, so the message shows the trimmed target.
    const Case cases[] = {
        {"COM5", std::nullopt, "\"COM5\" is not a WiFi target (use wifi, or host:port)"},
        {"  ", std::nullopt, "\"\" is not a WiFi target (use wifi, or host:port)"},
        {"10.0.0.9:99", platform::OsError{111, platform::ErrorKind::other, "refused"},
         "10.0.0.9:99: refused - is this PC on the device's access point?"},
    };
    for (const Case& c : cases) {
        // The log and the dialled list survive from one case to the next, and the checks below
        // compare them whole, so both start empty.
        app->activity_log.clear();
        world.dialled.clear();
        world.connect_error = c.connect_error;
        app->wifi_target = c.target;
        app->carry_out(UiAction::of(Kind::Connect));
        EXPECT_FALSE(app->connection);
        EXPECT_EQ(app->activity_log, std::vector<std::string>{c.line});
        // The connector records an address before it returns connect_error, so a failed dial still
        // counts as one. A target rejected as text must leave the count at zero.
        EXPECT_EQ(world.dialled.size(), c.connect_error ? 1u : 0u);
    }
}

TEST_F(Actions, APortThatDoesNotOpenIsLoggedWithItsName) {
    start_usb();
    // This replaces the list from the start-up scan, while selected_port is still 0, so Connect
    // picks this entry and tries to open a path that does not exist.
    app->ports = {UsbUnitPort{"/dev/vornek-no-such-port", std::nullopt, true}};
    app->carry_out(UiAction::of(Kind::Connect));
    EXPECT_FALSE(app->connection);
    ASSERT_EQ(app->activity_log.size(), 1u);
    // rfind() with position 0 is a starts-with test. The text after the name comes from the failed
    // open, so it is left out of the comparison.
    EXPECT_EQ(app->activity_log[0].rfind("/dev/vornek-no-such-port: ", 0), 0u);
}

TEST_F(Actions, AnUnansweredPingDropsTheLinkButKeepsTheLabel) {
    start_usb();
    // The pseudo-terminal opens normally and the unit does reply, but with a refusal, so the
    // failure comes after the link exists and before anything is read through it.
    sim.on(cmd::PING, Response::status(0x07));
    app->carry_out(UiAction::of(Kind::Connect));
    EXPECT_FALSE(app->connection);
    EXPECT_EQ(app->connected_target, sim.pty_path());
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{sim.pty_path() +
                                        " did not answer a ping: device refused: failed"}));
    // A refused ping has to end the connect at once, before the version is asked for.
    EXPECT_TRUE(sent(cmd::GET_VERSION).empty());
}

TEST_F(Actions, DisconnectClearsTheCachesButNotTheLabel) {
    start_usb();
    connect();
    // Set to a nonzero value so that the zero checked below can only come from the disconnect.
    app->offer_timer = 2;
    app->carry_out(UiAction::of(Kind::Disconnect));
    EXPECT_FALSE(app->connection);
    EXPECT_FALSE(app->identity);
    EXPECT_FALSE(app->credentials);
    EXPECT_FALSE(app->passkey);
    EXPECT_EQ(app->offer_timer, 0u);
    EXPECT_EQ(app->connected_target, sim.pty_path());
    EXPECT_EQ(app->activity_log.back(), "disconnected");

    // The count is taken after the first disconnect, so a second "disconnected" line would show up
    // as a difference.
    const auto lines = app->activity_log.size();
    app->carry_out(UiAction::of(Kind::Disconnect));
    EXPECT_EQ(app->activity_log.size(), lines);  // nothing to close, nothing logged
}

TEST_F(Actions, SetNameSendsOnlyATrimmedShortAsciiName) {
    start_usb();
    connect();
    struct Case {
        std::string input;
        // An empty optional means the name must be refused before any request goes to the unit.
        std::optional<std::string> sent_name;
        std::string line;
    };
    const std::string refused = "the name is 1..31 ASCII characters";
    // "Bay 3 Dongle" is 12 characters and the 28 blanks make it 40, over the limit of 31, so it
    // passes only if trimming comes before the length check. The names of 31 and 32 letters sit on
    // either side of the limit. The braces in the last case must come through unchanged, which
    // fails if the name is ever used as a format string.
    const Case cases[] = {
        {"Bay 3 Dongle" + std::string(28, ' '), "Bay 3 Dongle",
         "named \"Bay 3 Dongle\"; phones see it from the next power-up"},
        {std::string(31, 'n'), std::string(31, 'n'),
         "named \"" + std::string(31, 'n') + "\"; phones see it from the next power-up"},
        {std::string(32, 'n'), std::nullopt, refused},
        {"Bay\xC3\xA9", std::nullopt, refused},
        {"   ", std::nullopt, refused},
        {"{} {:x}", "{} {:x}", "named \"{} {:x}\"; phones see it from the next power-up"},
    };
    for (const Case& c : cases) {
        sim.clear_requests();
        app->activity_log.clear();
        app->name_input = c.input;
        app->carry_out(UiAction::of(Kind::SetName));
        const auto names = sent(cmd::SET_NAME);
        if (c.sent_name) {
            ASSERT_EQ(names.size(), 1u) << c.input;
            EXPECT_EQ(std::string(names[0].payload.begin(), names[0].payload.end()), *c.sent_name);
        } else {
            EXPECT_TRUE(names.empty()) << c.input;
        }
        EXPECT_EQ(app->activity_log, std::vector<std::string>{c.line});
        // The field keeps exactly what was typed, blanks included, whether the name was sent or
        // refused.
        EXPECT_EQ(app->name_input, c.input);
    }

    // From here the unit itself refuses, so a name that passes the local check ends in a line with
    // the "name: " prefix and the device's reason.
    sim.on(cmd::SET_NAME, Response::status(0x0E));
    app->name_input = "Bay 4";
    app->carry_out(UiAction::of(Kind::SetName));
    EXPECT_EQ(app->activity_log.back(), "name: device refused: device in use");
}

TEST_F(Actions, SetPasskeyTakesSixDigitsAndRefusesTheFactoryDefault) {
    start_usb();
    connect();
    struct Case {
        std::string input;
        std::optional<std::uint32_t> value;
        std::string line;
    };
    const std::string six = "the passkey is six digits";
    // "012345" becomes the number 12345, so the digits have to be counted in the text, not in the
    // value. Blanks around the digits are trimmed, but the one inside "12 456" is not. "+12345" is
    // six characters long and would pass a check that looked at length and let a number parser
    // take the sign.
    const Case cases[] = {
        {"012345", 12345u, "passkey set; the device forgot every phone and took a new BLE address"},
        {" 654321 ", 654321u,
         "passkey set; the device forgot every phone and took a new BLE address"},
        {"12345", std::nullopt, six},
        {"1234567", std::nullopt, six},
        {"+12345", std::nullopt, six},
        {"12 456", std::nullopt, six},
        {"731905", std::nullopt, "that is the factory default; the device refuses it"},
    };
    for (const Case& c : cases) {
        sim.clear_requests();
        app->activity_log.clear();
        app->passkey_input = c.input;
        app->carry_out(UiAction::of(Kind::SetPasskey));
        const auto sets = sent(cmd::SET_PASSKEY);
        // A successful set is followed by a fresh read of the unit, which may log more, so the
        // result line is expected at the front and not at the back.
        EXPECT_EQ(app->activity_log.front(), c.line) << c.input;
        if (c.value) {
            ASSERT_EQ(sets.size(), 1u);
            // The payload is the number as put_u32 writes it, not the digits the user typed.
            Bytes want;
            put_u32(want, *c.value);
            EXPECT_EQ(sets[0].payload, want);
            // The field is emptied after a successful set, while a refused entry stays there to be
            // corrected.
            EXPECT_TRUE(app->passkey_input.empty());
            EXPECT_EQ(sent(cmd::GET_VERSION).size(), 1u);  // read again
        } else {
            EXPECT_TRUE(sets.empty()) << c.input;
            EXPECT_EQ(app->passkey_input, c.input);
        }
    }

    // A refusal by the device must keep the input as well, so the field cannot be cleared before
    // the reply is known.
    sim.on(cmd::SET_PASSKEY, Response::status(0x07));
    app->passkey_input = "111111";
    app->carry_out(UiAction::of(Kind::SetPasskey));
    EXPECT_EQ(app->activity_log.back(), "passkey: device refused: failed");
    EXPECT_EQ(app->passkey_input, "111111");
}

TEST_F(Actions, RescanLowersASelectionPastTheNewList) {
    start_usb();
    world.units = {{"A", std::nullopt, true}, {"B", std::nullopt, true}, {"C", std::nullopt, true}};
    app->carry_out(UiAction::of(Kind::Rescan));
    // With three units the entries are A, B, C and then WiFi at index 3, so 2 selects C. After the
    // rescan A is at 0 and WiFi at 1, and the selection drops from 2 to 1, the last valid index.
    app->selected_port = 2;
    world.units = {{"A", std::nullopt, true}};
    app->carry_out(UiAction::of(Kind::Rescan));
    EXPECT_EQ(app->selected_port, 1u);  // the WiFi entry
    // A selection that is still inside the list must not move on a rescan.
    app->selected_port = 0;
    app->carry_out(UiAction::of(Kind::Rescan));
    EXPECT_EQ(app->selected_port, 0u);
}

TEST_F(Actions, SmallActions) {
    start_usb();
    // The log is empty after start-up, so without this line the check below would pass even if
    // ClearLog did nothing.
    app->log("a line");
    app->carry_out(UiAction::of(Kind::ClearLog));
    EXPECT_TRUE(app->activity_log.empty());

    app->carry_out(UiAction::confirm_with(ConfirmKind::FactoryReset));
    EXPECT_EQ(app->confirmation, ConfirmKind::FactoryReset);
    // A second request replaces the confirmation that is already open.
    app->carry_out(UiAction::confirm_with(ConfirmKind::NewPasskey));
    EXPECT_EQ(app->confirmation, ConfirmKind::NewPasskey);

    // Start-up has already queued an automatic check. It is dropped here so that the one job
    // counted below belongs to this action.
    world.jobs.pending.clear();
    app->carry_out(UiAction::of(Kind::CheckForUpdates));
    EXPECT_EQ(app->status_line, "checking for updates\u2026");
    // This flag tells a check the user asked for from the automatic one, which leaves it false.
    EXPECT_TRUE(app->check_requested);
    EXPECT_EQ(world.jobs.pending.size(), 1u);

    world.jobs.pending.clear();
    app->carry_out(UiAction::of(Kind::DownloadInstaller));  // no manifest: nothing
    EXPECT_TRUE(world.jobs.pending.empty());
    EXPECT_FALSE(app->progress);
}

// Fills in the ESP image and leaves the rest of Firmware as constructed. The worker functions used
// in these tests never read the address or the hash; the version is the part that is checked again
// in the recorded job.
update::Firmware some_firmware() {
    update::Firmware fw;
    fw.esp = update::FwImage{"1.0.11", "http://127.0.0.1:1/esp.bin", "00"};
    return fw;
}

TEST_F(Actions, UpdateDeviceFirmwareRefusesQuietlyOverWifiOrDuringAJob) {
    start_wifi();
    connect();
    app->manifest = update::Manifest{};
    app->manifest->firmware = some_firmware();
    world.jobs.pending.clear();
    const auto lines = app->activity_log.size();
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));
    EXPECT_TRUE(app->connection);
    EXPECT_EQ(app->activity_log.size(), lines);

    // The link stays open and just the flag is flipped, so the running progress is the one reason
    // left to refuse.
    app->connection_over_wifi = false;
    app->progress = 0.5f;
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));
    EXPECT_TRUE(app->connection);
    EXPECT_EQ(app->activity_log.size(), lines);
    EXPECT_TRUE(world.jobs.pending.empty());
}

TEST_F(Actions, UpdateDeviceFirmwareNeedsFirmwareAndALink) {
    start_usb();
    // Both the manifest and the link are absent at this point, and the line names the firmware, so
    // the manifest has to be checked before the connection.
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));
    EXPECT_EQ(app->activity_log.back(), "no device firmware is published");
    app->manifest = update::Manifest{};
    app->manifest->firmware = some_firmware();
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));
    EXPECT_EQ(app->activity_log.back(), "no device connected");
    EXPECT_FALSE(app->firmware_update_running);
    EXPECT_FALSE(app->progress);
}

TEST_F(Actions, UpdateDeviceFirmwareHandsTheLinkToTheWorkerAndGetsItBack) {
    start_usb();
    connect();
    app->manifest = update::Manifest{};
    app->manifest->firmware = some_firmware();
    world.jobs.pending.clear();
    // The script stands for a whole worker run: it reports through events and then moves the link
    // out of the job into the outcome, which is how the App gets it back.
    world.device_update = [](DeviceUpdateJob& job, const UpdateCallback& events) {
        events(UpdateEvent::stage("Step 1 of 1 - updating the ESP firmware"));
        events(UpdateEvent::progress(0.5f));
        events(UpdateEvent::detail("restarting the unit"));
        return UpdateOutcome{true, "updated to ESP 1.0.11", std::move(job.link), job.port_name};
    };
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));

    // The job is queued but has not run yet, so everything checked from here to the log line was
    // set by carry_out() itself. The link and the cached values are gone because the worker owns
    // the link now.
    EXPECT_FALSE(app->connection);
    EXPECT_FALSE(app->identity);
    EXPECT_FALSE(app->credentials);
    EXPECT_FALSE(app->passkey);
    // Progress is present and zero, which differs from the empty optional that means no job is
    // running.
    EXPECT_EQ(app->progress, 0.0f);
    EXPECT_TRUE(app->firmware_update_running);
    EXPECT_EQ(app->stage_text, "Preparing the update");
    EXPECT_EQ(app->activity_log.back(), "device firmware update started");

    // The worker runs here on the test's own thread. Its events and outcome are applied to the App
    // by drain_messages() further down.
    ASSERT_EQ(world.jobs.run_all(), 1u);
    ASSERT_EQ(world.device_jobs.size(), 1u);
    EXPECT_EQ(world.device_jobs[0].port_name, sim.pty_path());
    EXPECT_EQ(world.device_jobs[0].serial_number, "SN-USB");
    EXPECT_EQ(world.device_jobs[0].firmware.esp->version, "1.0.11");

    // Cleared between the worker and the drain, so the one GET_VERSION counted below has to come
    // from taking the link back.
    sim.clear_requests();
    app->drain_messages();
    EXPECT_FALSE(app->firmware_update_running);
    EXPECT_FALSE(app->progress);
    EXPECT_TRUE(app->stage_text.empty());
    ASSERT_TRUE(app->connection);
    EXPECT_EQ(app->connected_target, sim.pty_path());
    EXPECT_EQ(app->status_line, "device: updated to ESP 1.0.11");
    EXPECT_TRUE(logged("Step 1 of 1 - updating the ESP firmware"));
    EXPECT_TRUE(logged("restarting the unit"));
    EXPECT_EQ(app->activity_log.back(), "device firmware: updated to ESP 1.0.11");
    EXPECT_EQ(sent(cmd::GET_VERSION).size(), 1u);  // the returned link is read again
    EXPECT_TRUE(app->identity);
}

TEST_F(Actions, TheUsbSerialFallsBackToTheUnitsOwnSerial) {
    // The port is listed without a serial number, so the job has to use the one read from the unit
    // on connecting.
    start_usb(std::nullopt);
    connect();
    app->manifest = update::Manifest{};
    app->manifest->firmware = some_firmware();
    world.jobs.pending.clear();
    app->carry_out(UiAction::of(Kind::UpdateDeviceFirmware));
    // The default device_update reports a failure, which is enough here because the job is
    // recorded whatever the outcome.
    world.jobs.run_all();
    ASSERT_EQ(world.device_jobs.size(), 1u);
    EXPECT_EQ(world.device_jobs[0].serial_number, "VKSIM00001");
}

}  // namespace
}  // namespace vornek::app
