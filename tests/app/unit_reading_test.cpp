// App::request's texts and App::refresh against the simulated unit.

#include <gtest/gtest.h>

#include "protocol/codes.hpp"
#include "tests/app/app_harness.hpp"

namespace vornek::app {
namespace {

using sim::Response;
using test::AppOnUnit;
using test::version_body;
using namespace std::chrono_literals;

class Reading : public AppOnUnit {};

TEST_F(Reading, RequestTurnsEveryDeviceStatusIntoTheWindowsText) {
    start_usb();
    connect();
    struct Case {
        std::uint8_t status;
        const char* text;
    };
    // Codes without a wording of their own fall back to "status" and two upper-case hex digits, so
    // an unfamiliar code from the unit can still be reported exactly.
    const Case cases[] = {
        {0x01, "device refused: not supported on this transport"},
        {0x02, "device refused: invalid channel"},
        {0x06, "device refused: invalid flags"},
        {0x07, "device refused: failed"},
        {0x08, "device refused: device not connected"},
        {0x09, "device refused: timeout"},
        {0x0A, "device refused: invalid message"},
        {0x0E, "device refused: device in use"},
        {0x1A, "device refused: status 0x1A"},
        {0x80, "device refused: status 0x80"},
        {0x83, "device refused: status 0x83"},
        {0xFF, "device refused: status 0xFF"},
    };
    for (const Case& c : cases) {
        sim.push(cmd::SET_NAME, Response::status(c.status));
        auto r = app->request(cmd::SET_NAME, {}, 2000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
    sim.push(cmd::SET_NAME, Response::ok({1, 2, 3}));
    auto body = app->request(cmd::SET_NAME, {}, 2000);
    ASSERT_TRUE(body.ok()) << body.error();
    // The status is consumed by request: the caller gets the three payload bytes and nothing in
    // front of them.
    EXPECT_EQ(*body, (Bytes{1, 2, 3}));
}

TEST_F(Reading, RequestTextsForSilenceClosedLinksAndNoConnection) {
    start_usb();
    connect();
    sim.silence(cmd::SET_NAME);
    // The simulator will not reply, so this call runs into its timeout; 100 ms keeps the test
    // short.
    auto silent = app->request(cmd::SET_NAME, {}, 100);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error(), "no answer");

    // The connection object is still there and the request has a full second to run, but the
    // raised flag ends it as "cancelled", which is kept apart from "no answer" and "not
    // connected".
    app->connection->closed_flag()->store(true);
    auto closed = app->request(cmd::PING, {}, 1000);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "cancelled");

    app->connection.reset();
    // Taken after the earlier requests, so that the comparison at the end shows that a request
    // without a connection sends nothing to the unit.
    const auto before = sim.request_count();
    auto none = app->request(cmd::PING, {}, 1000);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "not connected");
    EXPECT_EQ(sim.request_count(), before);
}

TEST_F(Reading, RequestOnABrokenLinkNamesTheLinkFailure) {
    // The simulator has to listen before its port can be read and handed to the world, and
    // connect() needs that port.
    ASSERT_TRUE(sim.listen_tcp().ok());
    sim::install_default_answers(sim);
    world.loopback_port = sim.port();
    app = world.make_app();
    connect();
    sim.push(cmd::SET_NAME, Response::none().close_before());
    auto r = app->request(cmd::SET_NAME, {}, 2000);
    ASSERT_FALSE(r.ok());
    // Only the prefix is fixed. What follows describes the transport's failure and may differ from
    // system to system.
    EXPECT_EQ(r.error().rfind("link: ", 0), 0u) << r.error();
}

TEST_F(Reading, ConnectReadsTheWholeUnit) {
    start_usb();
    sim.on(cmd::GET_SERIAL, Response::ok(Bytes{'V', 0, 'K', '7', 0, 0, 0}));
    sim.on(cmd::GET_STATUS, Response::ok(Bytes{0x10, 0, 0, 0}));
    // The first four bytes form one value with the lowest byte first, giving 0x1F. The next two
    // bytes are single values, 4 and 5.
    sim.on(cmd::GET_SECURITY, Response::ok(Bytes{0x1F, 0, 0, 0, 4, 5, 0, 0}));
    connect();

    ASSERT_TRUE(app->identity);
    const UnitIdentity& id = *app->identity;
    // The explicit length is needed because a plain literal would end at the inner NUL and compare
    // as "V".
    EXPECT_EQ(id.serial, std::string("V\0K7", 4));  // only trailing NULs go
    // 0x0A is the last part of the version, so this is ESP 1.0.10.
    EXPECT_EQ(id.esp, 0x01000Au);
    EXPECT_EQ(id.stm32, 0x010203u);
    EXPECT_EQ(id.flags, 0x13Fu);
    EXPECT_EQ(id.hw_rev, 2);
    EXPECT_EQ(id.vehicle_mv, 12600u);
    EXPECT_TRUE(id.factory_passkey);
    ASSERT_TRUE(id.security.ok());
    EXPECT_EQ(*id.security, (SecurityState{0x1F, 4, 5}));
    ASSERT_TRUE(app->credentials);
    EXPECT_EQ(*app->credentials, (Credentials{"VORNEK-SIM", "sim-unit-passphrase"}));
    EXPECT_EQ(app->passkey, 123456u);
    // Exactly one line: reads that succeed leave no trace in the log, so the failure tests below
    // can compare whole lists.
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{"connected over USB (" + sim.pty_path() + ")"}));
}

TEST_F(Reading, FailuresAreLoggedStepByStepAndKeepTheCaches) {
    start_usb();
    connect();
    // A copy, since refresh works on app->identity and the test has to compare against what was
    // read before.
    const UnitIdentity previous = *app->identity;
    app->activity_log.clear();

    sim.on(cmd::GET_SERIAL, Response::status(0x0E));
    sim.on(cmd::READ_VBATT, Response::status(0x07));
    sim.on(cmd::WIFI_MODE, Response::ok());
    // Both this reply and the three-byte passkey are accepted by the unit but too small to decode,
    // which gives "short reply" instead of a refusal text.
    sim.on(cmd::GET_CREDENTIALS, Response::ok(Bytes(95, 'x')));
    sim.on(cmd::GET_PASSKEY, Response::ok(Bytes{1, 2, 3}));
    app->refresh();

    // One line per failed step, in the order the steps run: a failed step does not end the
    // refresh. The supply voltage failed too but has no line.
    EXPECT_EQ(app->activity_log, (std::vector<std::string>{
                                     "identity: device refused: device in use",
                                     "mode: short reply",
                                     "credentials: short reply",
                                     "passkey: short reply",
                                 }));
    EXPECT_EQ(app->identity->serial, previous.serial);
    EXPECT_TRUE(app->credentials);  // the previous read stays
    EXPECT_FALSE(app->passkey);     // always cleared first

    app->activity_log.clear();
    // The serial answers again, so the 15-byte version reply is what makes the identity fail.
    // Replies set earlier may still add their own lines, which is why only the front of the log is
    // compared.
    sim.on(cmd::GET_SERIAL, Response::ok(Bytes{'S'}));
    sim.on(cmd::GET_VERSION, Response::ok(Bytes(15, 1)));
    app->refresh();
    EXPECT_EQ(app->activity_log.front(), "identity: short reply");
}

TEST_F(Reading, TheIdentityLineNamesTheFirstFailureInRequestOrder) {
    start_usb();
    connect();
    const UnitIdentity previous = *app->identity;
    struct Case {
        Response version;
        Response serial;
        Response status;
        const char* line;
    };
    const Response good_version = Response::ok(version_body(0x020000, 0x020000, 0, 9));
    // If a partly failed reading were stored, the identity would carry this serial. The loop
    // expects the one from connect instead.
    const Response good_serial = Response::ok(Bytes{'N', 'E', 'W'});
    const Response good_status = Response::ok(Bytes(4, 0));
    // Version, serial and status is the order that decides. In the first case both the version and
    // the status are refused, and the version's text wins; in the second the serial's text beats
    // the status.
    const Case cases[] = {
        {Response::status(0x07), good_serial, Response::status(0x0E),
         "identity: device refused: failed"},
        {good_version, Response::status(0x02), Response::status(0x0E),
         "identity: device refused: invalid channel"},
        {good_version, good_serial, Response::status(0x0E),
         "identity: device refused: device in use"},
        // A failure outranks a short reply met earlier.
        {Response::ok(Bytes(15, 1)), good_serial, Response::status(0x09),
         "identity: device refused: timeout"},
        {good_version, good_serial, Response::ok(Bytes(3, 0)), "identity: short reply"},
    };
    for (const Case& c : cases) {
        sim.on(cmd::GET_VERSION, c.version);
        sim.on(cmd::GET_SERIAL, c.serial);
        sim.on(cmd::GET_STATUS, c.status);
        // connect() has already read the credentials and the lock state once, so the record is
        // emptied to count this refresh alone.
        sim.clear_requests();
        app->activity_log.clear();
        app->refresh();
        ASSERT_FALSE(app->activity_log.empty());
        EXPECT_EQ(app->activity_log.front(), c.line);
        EXPECT_EQ(app->identity->serial, previous.serial) << c.line;
        // The later reads still run, and the lock state is read only with an identity.
        EXPECT_EQ(sent(cmd::GET_CREDENTIALS).size(), 1u) << c.line;
        EXPECT_TRUE(sent(cmd::GET_SECURITY).empty()) << c.line;
    }
}

TEST_F(Reading, AFailedSupplyReadIsSilentAndReadsAsZero) {
    start_usb();
    // Set before connect(), so the very first reading meets the failure and there is no older
    // voltage that could be kept.
    sim.on(cmd::READ_VBATT, Response::status(0x07));
    connect();
    ASSERT_TRUE(app->identity);
    EXPECT_EQ(app->identity->vehicle_mv, 0u);
    // The single line is the one that connect writes; the failed voltage adds none.
    EXPECT_EQ(app->activity_log.size(), 1u);

    // A reply that is too short is treated like a refusal: the voltage is 0 and the rest of the
    // identity is still stored.
    sim.on(cmd::READ_VBATT, Response::ok(Bytes{1, 2, 3}));
    app->refresh();
    EXPECT_EQ(app->identity->vehicle_mv, 0u);
}

TEST_F(Reading, OldFirmwareOverUsbIsNotAskedForThePasskey) {
    start_usb();
    // 1.0.3 is the last version that is not asked, 1.0.4 below is the first that is.
    sim.on(cmd::GET_VERSION, Response::ok(version_body(0x010003, 0x010000, 0x100, 1)));
    connect();
    EXPECT_TRUE(sent(cmd::GET_PASSKEY).empty());
    EXPECT_FALSE(app->passkey);

    sim.on(cmd::GET_VERSION, Response::ok(version_body(0x010004, 0x010000, 0x100, 1)));
    // No reconnect is needed: the refresh reads the new version first and decides about the
    // passkey with it. Since nothing was sent before, the count of one belongs to this refresh.
    app->refresh();
    EXPECT_EQ(sent(cmd::GET_PASSKEY).size(), 1u);
    EXPECT_EQ(app->passkey, 123456u);
}

TEST_F(Reading, WifiModeZeroIsSwitchedOnlyOverUsb) {
    start_usb();
    // The same command reads and writes. An empty payload asks for the mode and gets 0 here, while
    // a payload sets it and gets a plain ok.
    sim.on(cmd::WIFI_MODE, [](const Frame& req) {
        return req.payload.empty() ? Response::ok({0}) : Response::ok();
    });
    connect();
    auto modes = sent(cmd::WIFI_MODE);
    // First the question, then the switch to mode 1, which is what the next check looks for in the
    // payload.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[1].payload, (Bytes{1}));
    EXPECT_TRUE(logged("WiFi mode: a J2534 client on the access point may drive the bus"));

    // Now the question is answered but the switch is refused. That failure is logged under the
    // same "mode:" prefix as a failed read.
    sim.on(cmd::WIFI_MODE, [](const Frame& req) {
        return req.payload.empty() ? Response::ok({0}) : Response::status(0x07);
    });
    app->refresh();
    EXPECT_TRUE(logged("mode: device refused: failed"));
}

TEST_F(Reading, OverWifiNeitherTheModeNorThePasskeyIsTouched) {
    start_wifi();
    sim.on(cmd::WIFI_MODE, Response::ok({0}));
    connect();
    // The one request is the question. Its answer is 0, as in the USB test above, but over WiFi no
    // second request follows to change it.
    EXPECT_EQ(sent(cmd::WIFI_MODE).size(), 1u);
    EXPECT_TRUE(sent(cmd::GET_PASSKEY).empty());
    EXPECT_FALSE(app->passkey);
    EXPECT_TRUE(app->identity);
    EXPECT_TRUE(app->credentials);
}

TEST_F(Reading, WithoutAConnectionEveryStepLogsNotConnected) {
    start_usb();
    app->identity = UnitIdentity{};
    // The passkey step runs only for firmware from 1.0.4 on, so without this version its "not
    // connected" line would not be part of the list.
    app->identity->esp = 0x010004;
    app->refresh();
    EXPECT_EQ(app->activity_log, (std::vector<std::string>{
                                     "identity: not connected",
                                     "mode: not connected",
                                     "credentials: not connected",
                                     "passkey: not connected",
                                 }));
    // Each step gives up before it sends, although the simulator is running and could answer.
    EXPECT_EQ(sim.request_count(), 0u);
}

}  // namespace
}  // namespace vornek::app
