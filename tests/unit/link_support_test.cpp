/*
 * Checks port lookup, retried opening, the wait for a unit to return and checked requests on a
 * virtual clock, so that waits of up to 40 s cost no real time. FakeWorld supplies the port list
 * and the opener and logs opens and sleeps, while a Script shared with the transport supplies the
 * replies and logs the bytes written. A test sets the world's functions and queues the answers
 * first, then makes the call, then compares the logs. Times are checked as ranges where a polling
 * step may add to them, and exactly where the sequence of pauses is the point.
 */
#include "unit/link_support.hpp"

#include <gtest/gtest.h>

#include "protocol/codes.hpp"
#include "tests/unit/fake_env.hpp"
#include "tests/unit/scripted_transport.hpp"

namespace vornek {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Answer;
using test::FakeWorld;
using test::Script;

using Ports = std::vector<UsbUnitPort>;

// A serial of std::nullopt stands for a port that reports none, which the lookup must keep apart
// from an empty serial.
UsbUnitPort port(std::string name, std::optional<std::string> serial) {
    return UsbUnitPort{std::move(name), std::move(serial), true};
}

// A given serial decides alone and the name is ignored; without one, the name must match in full
// and in letter case. There is no fallback from a failed serial match to the name, since that
// could pick a different unit that took over the old port.
TEST(FindPort, BySerialNumberOrByExactName) {
    // COM7 and COM8 share the serial B2, so list order decides between them.
    const Ports listed = {
        port("COM3", "X1"),         port("COM7", "B2"), port("COM8", "B2"),
        port("COM9", std::nullopt), port("COM4", ""),
    };
    struct Case {
        const char* name;
        std::optional<std::string> serial;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"COM7", "B2", "COM7"},
        {"COM9", "B2", "COM7"},  // the first with that serial; the name plays no part
        {"COM7", "X1", "COM3"},
        {"COM7", "Z9", std::nullopt},  // COM7 is listed, but with another serial
        {"COM7", "b2", std::nullopt},
        {"COM9", "", "COM4"},  // an empty serial is a serial; COM9 has none
        {"COM7", std::nullopt, "COM7"},
        {"COM9", std::nullopt, "COM9"},
        {"com7", std::nullopt, std::nullopt},
        {"COM70", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    FakeWorld world;
    // The list ignores the virtual time, so one world can serve all the cases.
    world.ports = [&](milliseconds) { return listed; };
    const UnitEnv env = world.env();
    for (const Case& c : cases) {
        EXPECT_EQ(find_port(c.name, c.serial, env), c.want)
            << c.name << " / " << c.serial.value_or("(none)");
    }
}

// Both ways of looking are tried, by name and by serial, and neither may report a port that is not
// listed.
TEST(FindPort, EmptyListFindsNothing) {
    FakeWorld world;
    EXPECT_EQ(find_port("COM7", std::nullopt, world.env()), std::nullopt);
    EXPECT_EQ(find_port("COM7", "B2", world.env()), std::nullopt);
}

// An opener that fails `failures` times with "busy N", then opens a scripted link.
void open_after(FakeWorld& world, int failures, std::shared_ptr<Script> script) {
    // The world is held by reference because the count of opens must be read at the time of the
    // call. The script is held by shared pointer, so the test can still read its writes after the
    // Device has taken the transport.
    world.opener = [&world, failures, script](const std::string&,
                                              milliseconds) -> Result<std::unique_ptr<Transport>> {
        // The current attempt is already in world.opens here, so n starts at 1: with failures = 1,
        // attempt 1 gives "busy 1" and attempt 2 opens.
        const int n = static_cast<int>(world.opens.size());
        if (n <= failures) return fail("busy " + std::to_string(n));
        return std::unique_ptr<Transport>(std::make_unique<test::ScriptedTransport>(script));
    };
}

TEST(OpenUnit, RetriesEvery500msUntilTheLinkOpens) {
    // 0 covers opening without a pause. With 10 failures the eleventh try falls at 10 * 500 = 5000
    // ms, so a try at exactly the 5 s limit must still be made.
    for (int failures : {0, 1, 3, 10}) {
        FakeWorld world;
        auto script = std::make_shared<Script>();
        // One answer is enough only because opening sends nothing; it is kept for the PING below.
        script->answers = {Answer::ok({})};
        open_after(world, failures, script);

        auto device = open_unit("COM7", world.env());
        ASSERT_TRUE(device.ok()) << failures << ": " << device.error();
        ASSERT_EQ(world.opens.size(), static_cast<std::size_t>(failures + 1));
        for (std::size_t i = 0; i < world.opens.size(); ++i) {
            EXPECT_EQ(world.opens[i].name, "COM7");
            // The first try comes at once and try i at i * 500 ms, so the fourth is due at 1500
            // ms. Opening itself takes no virtual time.
            EXPECT_EQ(world.opens[i].at, milliseconds(500) * static_cast<int>(i));
        }
        // The Device runs on the opened link, with nothing sent yet.
        EXPECT_TRUE(script->writes.empty());
        EXPECT_TRUE(device->request(0, cmd::PING, {}, 100).ok());
        // Sequence number 1 confirms from the Device's side that no request came before this one.
        EXPECT_EQ(script->writes.at(0), test::request_bytes(1, cmd::PING));
    }
}

TEST(OpenUnit, GivesUpAfterFiveSecondsWithTheLastFailure) {
    FakeWorld world;
    // 1000 failures cannot be used up in 5 s at one try per 500 ms, so the script is never
    // reached.
    open_after(world, 1000, std::make_shared<Script>());

    auto device = open_unit("COM7", world.env());
    ASSERT_FALSE(device.ok());
    // The opener numbers its failures, so the text shows which one was reported: it must carry the
    // number of the last try, not of the first.
    const std::string last = "busy " + std::to_string(world.opens.size());
    EXPECT_EQ(device.error(), "COM7: " + last);
    EXPECT_GE(world.opens.back().at, seconds(5));
    // The last try may come at most one 500 ms pause after the limit.
    EXPECT_LE(world.opens.back().at, milliseconds(5500));
    for (milliseconds pause : world.sleeps) EXPECT_EQ(pause, milliseconds(500));
}

// hw_rev 2, ESP 1.1.0, STM32 1.0.3, flags 0x101.
const Bytes kVersionBody{0,    2,    0,    0,    0x00, 0x01, 0x01, 0x00,
                         0x03, 0x00, 0x01, 0x00, 0x01, 0x01, 0,    0};
// What kVersionBody must parse to. A version packs one byte per part, so 1.1.0 is 0x010100 and
// 1.0.3 is 0x010003.
const UnitVersions kVersions{0x010100, 0x010003, 0x101, 2};

struct ReturnCase {
    const char* name;
    std::optional<std::string> serial;
    std::function<Ports(long)> ports;  // the list at a virtual time in ms
    bool ok;
    std::string outcome;  // the name it comes back on, or the failure text
    // When the port is opened (success) or the wait ends (failure), in virtual ms.
    long from, to;
};

// The wait first looks for the port to vanish, for up to 10 s, then pauses 2 s and looks for it
// every 400 ms, for up to 40 s. Once found, it gets 1.5 s to settle before it is opened. The 40 s
// include the 2 s pause: a port missing from time 0 fails at about 40000 ms, not 42000.
TEST(WaitForUnitToReturn, PhasesOfTheWait) {
    const std::string not_back = "the unit did not come back on USB within 40 s";
    const ReturnCase cases[] = {
        {"never seen missing: full 10 s, then 2 s and 1.5 s", "SN1",
         [](long) { return Ports{port("COM7", "SN1")}; }, true, "COM7", 13500, 13800},
        {"back under a new name with the same serial", "SN1",
         [](long t) {
             // COM7 stays listed after 1 s, but with another serial, so the unit counts as gone.
             // SN1 is back at 6000 ms; the 1.5 s before opening make that 7500, and the look that
             // finds it may come up to 400 ms late.
             if (t < 1000) return Ports{port("COM7", "SN1")};
             if (t < 6000) return Ports{port("COM7", "OTHER")};
             return Ports{port("COM7", "OTHER"), port("COM12", "SN1")};
         },
         true, "COM12", 7500, 8000},
        {"without a serial only the old name is looked for", std::nullopt,
         [](long t) { return t < 1000 ? Ports{port("COM7", "SN1")} : Ports{port("COM12", "SN1")}; },
         false, not_back, 41000, 41700},
        {"without a serial, back on the old name", std::nullopt,
         [](long t) { return t >= 1000 && t < 9000 ? Ports{} : Ports{port("COM7", std::nullopt)}; },
         true, "COM7", 10500, 11000},
        {"never comes back: 40 s after phase 2 began", "SN1", [](long) { return Ports{}; }, false,
         not_back, 40000, 40400},
    };
    for (const ReturnCase& c : cases) {
        FakeWorld world;
        world.ports = [&](milliseconds t) { return c.ports(static_cast<long>(t.count())); };
        auto script = std::make_shared<Script>();
        // Only one request is expected after the port opens, the GET_VERSION that proves the
        // firmware runs.
        script->answers = {Answer::ok(kVersionBody)};
        open_after(world, 0, script);

        auto got = wait_for_unit_to_return("COM7", c.serial, world.env());
        if (!c.ok) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), c.outcome) << c.name;
            // A port that was not found must not be opened, not even the old name as a last try.
            EXPECT_TRUE(world.opens.empty()) << c.name;
            EXPECT_GE(world.now, milliseconds(c.from)) << c.name;
            EXPECT_LE(world.now, milliseconds(c.to)) << c.name;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        EXPECT_EQ(got->port_name, c.outcome) << c.name;
        EXPECT_EQ(got->versions, kVersions) << c.name;
        ASSERT_EQ(world.opens.size(), 1u) << c.name;
        // The open must use the name found in the list, which for the second case is COM12 and not
        // the COM7 passed in.
        EXPECT_EQ(world.opens[0].name, c.outcome) << c.name;
        EXPECT_GE(world.opens[0].at, milliseconds(c.from)) << c.name;
        EXPECT_LE(world.opens[0].at, milliseconds(c.to)) << c.name;
        EXPECT_EQ(script->writes.at(0), test::request_bytes(1, cmd::GET_VERSION)) << c.name;
    }
}

TEST(WaitForUnitToReturn, PausesBeforeLookingAgainAndBeforeOpening) {
    FakeWorld world;
    std::vector<milliseconds> looks;
    // The call count, not the time, decides what is listed, so a missing or extra look shows up in
    // the recorded times.
    world.ports = [&](milliseconds t) {
        looks.push_back(t);
        // Gone at the first look, back at the second look of phase 2.
        if (looks.size() >= 3) return Ports{port("COM7", std::nullopt)};
        return Ports{};
    };
    auto script = std::make_shared<Script>();
    script->answers = {Answer::ok(kVersionBody)};
    open_after(world, 0, script);

    ASSERT_TRUE(wait_for_unit_to_return("COM7", std::nullopt, world.env()).ok());
    // The look at 0 finds the port gone and ends the first phase without a sleep. After 2000 ms it
    // is still gone, and 400 ms later it is back.
    EXPECT_EQ(looks,
              (std::vector<milliseconds>{milliseconds(0), milliseconds(2000), milliseconds(2400)}));
    // The last pause, 1500 ms, follows the successful look, so the port is opened at 3900 ms.
    EXPECT_EQ(world.sleeps, (std::vector<milliseconds>{milliseconds(2000), milliseconds(400),
                                                       milliseconds(1500)}));
}

TEST(WaitForUnitToReturn, FailuresAfterThePortIsBack) {
    // The port is missing at time 0 only, so the first phase ends at once and the look after the 2
    // s pause finds it.
    const auto back_at_once = [](milliseconds t) {
        return t < milliseconds(100) ? Ports{} : Ports{port("COM7", "SN1")};
    };
    // Reopening fails for good: the text of open_unit, after its own 5 s.
    {
        FakeWorld world;
        world.ports = back_at_once;
        open_after(world, 1000, std::make_shared<Script>());
        auto got = wait_for_unit_to_return("COM7", "SN1", world.env());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "COM7: busy " + std::to_string(world.opens.size()));
        // Measured from the first open, because the pauses of the wait come before it and must not
        // count towards the 5 s of retries.
        EXPECT_GE(world.opens.back().at - world.opens.front().at, seconds(5));
    }
    // The port opens but the unit does not answer GET_VERSION for 12 s.
    {
        FakeWorld world;
        world.ports = back_at_once;
        auto script = std::make_shared<Script>();
        // One broken answer covers all the retries: the scripted transport keeps its failure, so
        // later reads fail with the same text.
        script->answers = {Answer::broken("the device closed the connection")};
        open_after(world, 0, script);

        auto got = wait_for_unit_to_return("COM7", "SN1", world.env());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(),
                  "the firmware does not answer GET_VERSION "
                  "(link: the device closed the connection)");
        // The retries of GET_VERSION run on the same open link; the port is not opened again.
        ASSERT_EQ(world.opens.size(), 1u);
        EXPECT_GE(world.now - world.opens[0].at, seconds(12));
    }
}

TEST(RequestChecked, SendsOnChannelZeroAndTurnsFailuresIntoText) {
    const Bytes payload{0x10, 0x20, 0x30};
    struct Case {
        const char* name;
        Answer answer;
        const char* error;
    };
    // 0x83 has a name and 0x02 has none, so both forms of the refusal text are covered. A null
    // error marks the case that must succeed.
    const Case cases[] = {
        {"reply", Answer::ok({9, 8, 7}), nullptr},
        {"refused", Answer::refused(0x83), "device refused: too large"},
        {"refused, no name", Answer::refused(0x02), "device refused: status 0x02"},
        {"broken link", Answer::broken("the device closed the connection"),
         "link: the device closed the connection"},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        script->answers = {c.answer};
        // A new Device for each case starts its sequence numbers afresh, which is why the expected
        // request below carries 1 every time.
        Device device = test::scripted_device(script);

        auto got = request_checked(device, cmd::OTA_DATA, payload, 2000);
        ASSERT_EQ(script->writes.size(), 1u) << c.name;
        EXPECT_EQ(script->writes[0], test::request_bytes(1, cmd::OTA_DATA, payload)) << c.name;
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(got->seq, 1);
            // The transport puts four bytes, the status and three zeros, ahead of the body; they
            // must be gone here.
            EXPECT_EQ(got->body, (Bytes{9, 8, 7}));
        }
    }
}

TEST(RequestChecked, ClosedDeviceIsCancelled) {
    auto script = std::make_shared<Script>();
    Device device = test::scripted_device(script);
    // The flag is set before the request, so the call has to notice it by itself. The script is
    // empty, and a read would give a link failure text instead of "cancelled".
    device.closed_flag()->store(true);
    auto got = request_checked(device, cmd::OTA_END, {}, 2000);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "cancelled");
}

}  // namespace
}  // namespace vornek
