/*
 * Checks the queries that identify a unit: its versions, its security state and its Wi-Fi
 * credentials. Most tests load a Script with answers, build a Device on it, call one query and
 * compare both the decoded result and the request bytes the script recorded. The retry tests use a
 * FakeWorld, whose sleeps only move a virtual clock, so waits of many seconds finish at once and
 * their timing can be checked exactly. The parser tests work on plain byte bodies without a
 * device.
 */
#include "unit/identity.hpp"

#include <gtest/gtest.h>

#include "protocol/codes.hpp"
#include "tests/unit/fake_env.hpp"
#include "tests/unit/scripted_transport.hpp"

namespace vornek {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::Script;

// hw_rev 3, ESP 1.0.8, STM32 2.4.5, flags 0x100, then `extra` ignored bytes.
Bytes version_body(std::size_t extra = 0) {
    // Numbers are little-endian: bytes 4 to 7 hold 08 00 01 00, which is 0x00010008, or 1.0.8.
    // Bytes 8 to 11 and 12 to 15 give 0x020405 and 0x100 in the same way, and byte 1 is the
    // hardware revision. 0xAA, 0xBB and 0xCC belong to no expected field, so a read at a wrong
    // offset shows up.
    Bytes b{0xAA, 0x03, 0xBB, 0xCC, 0x08, 0x00, 0x01, 0x00,
            0x05, 0x04, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00};
    b.insert(b.end(), extra, 0xEE);
    return b;
}

// What version_body must decode to, whatever its extra bytes; change the two together.
const UnitVersions kVersions{0x010008, 0x020405, 0x100, 3};

TEST(GetVersion, SendsGetVersionAndReadsTheFields) {
    auto script = std::make_shared<Script>();
    script->answers = {Answer::ok(version_body()), Answer::ok(version_body(20))};
    Device device = test::scripted_device(script);

    // Request numbers start at 1 and rise by one per request on the same device. The second answer
    // carries 20 extra bytes and must decode the same.
    for (int seq : {1, 2}) {
        auto got = get_version(device);
        ASSERT_TRUE(got.ok()) << seq;
        EXPECT_EQ(got.value(), kVersions);
        EXPECT_EQ(script->writes.back(),
                  test::request_bytes(static_cast<std::uint16_t>(seq), cmd::GET_VERSION));
    }
}

TEST(GetVersion, BodyLengthsAroundTheLimit) {
    for (std::size_t len : {0, 1, 15, 16, 17, 64}) {
        // Lengths above 16 get filler from version_body, for example 17 gets one extra byte; for
        // shorter ones the resize below cuts the 16-byte body down.
        Bytes body = version_body(len > 16 ? len - 16 : 0);
        body.resize(len);
        auto script = std::make_shared<Script>();
        script->answers = {Answer::ok(body)};
        Device device = test::scripted_device(script);

        auto got = get_version(device);
        if (len < 16) {
            ASSERT_FALSE(got.ok()) << len;
            EXPECT_EQ(got.error(), LinkError::failed("version: short reply")) << len;
            EXPECT_FALSE(device.link_error().has_value()) << "a short body is not a lasting error";
        } else {
            ASSERT_TRUE(got.ok()) << len;
            EXPECT_EQ(got.value(), kVersions) << len;
        }
    }
}

TEST(GetVersion, LinkFailuresPassUnchanged) {
    auto script = std::make_shared<Script>();
    // The broken answer has to come last, because a broken link stays broken and would hide the
    // refusal.
    script->answers = {Answer::refused(7), Answer::broken("port gone")};
    Device device = test::scripted_device(script);

    EXPECT_EQ(get_version(device).error(), LinkError::device_status(7));
    EXPECT_EQ(get_version(device).error(), LinkError::failed("port gone"));
}

TEST(UnitVersions, DecryptsUpdatesOnlyWithBit8) {
    EXPECT_TRUE((UnitVersions{0, 0, 0x100, 0}).decrypts_updates());
    // 0x13F is 0x100 plus lower bits, so other flags must not disturb the test of bit 8. 0xFF has
    // all the bits below it and 0x200 only the one above.
    EXPECT_TRUE((UnitVersions{0, 0, 0x13F, 0}).decrypts_updates());
    EXPECT_FALSE((UnitVersions{0, 0, 0xFF, 0}).decrypts_updates());
    EXPECT_FALSE((UnitVersions{0, 0, 0x200, 0}).decrypts_updates());
}

TEST(RetryVersion, NeverAnsweringUnitIsTriedEveryTwoAndAHalfSeconds) {
    test::FakeWorld world;
    // The clock's functions point back into world, so world must outlive the clock and stay where
    // it is.
    const UnitClock clock = world.clock();
    std::vector<milliseconds> starts;
    auto attempt = [&]() -> LinkResult<UnitVersions> {
        starts.push_back(world.now);
        // Moves virtual time directly, so it does not appear among the recorded sleeps.
        world.now += milliseconds(2000);  // the request's own time-out
        return LinkError::timeout();
    };

    auto got = retry_version(attempt, 5, clock);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "the firmware does not answer GET_VERSION (no answer)");
    // Each round costs 2000 ms for the request and a 500 ms pause. The second attempt ends at
    // 4500, still inside the 5 s, so a third starts at 5000; it ends at 7000 and the loop gives
    // up. The limit therefore decides whether to go on after a failure and does not cut an attempt
    // short.
    EXPECT_EQ(starts,
              (std::vector<milliseconds>{milliseconds(0), milliseconds(2500), milliseconds(5000)}));
}

TEST(RetryVersion, OutcomesOfTheRetryLoop) {
    struct Case {
        const char* name;
        std::uint32_t seconds;
        std::vector<LinkError> failures;  // before a success; all of them when never_ok
        bool never_ok;
        // Attempts take no virtual time here, so only the 500 ms pauses count: with 1 second they
        // start at 0, 500 and 1000, which makes three.
        std::size_t attempts;
        const char* error;
    };
    const Case cases[] = {
        {"at once", 5, {}, false, 1, nullptr},
        {"after two refusals",
         5,
         {LinkError::device_status(1), LinkError::timeout()},
         false,
         3,
         nullptr},
        {"zero seconds still tries once",
         0,
         {LinkError::closed()},
         true,
         1,
         "the firmware does not answer GET_VERSION (cancelled)"},
        {"last failure is reported",
         1,
         {LinkError::timeout(), LinkError::timeout(), LinkError::device_status(0x83)},
         true,
         3,
         "the firmware does not answer GET_VERSION (device refused: too large)"},
    };
    for (const Case& c : cases) {
        test::FakeWorld world;
        std::size_t calls = 0;
        auto attempt = [&]() -> LinkResult<UnitVersions> {
            const std::size_t i = calls++;
            if (i < c.failures.size()) return c.failures[i];
            // Repeats the last failure if the loop calls more often than expected, so a wrong
            // count shows up in the check below and not as a read past the list.
            if (c.never_ok) return c.failures.back();
            return kVersions;
        };
        auto got = retry_version(attempt, c.seconds, world.clock());
        EXPECT_EQ(calls, c.attempts) << c.name;
        // Checks the pauses that were made; the zero-second case makes none and passes through
        // here without a check.
        for (milliseconds pause : world.sleeps) EXPECT_EQ(pause, milliseconds(500)) << c.name;
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(got.value(), kVersions) << c.name;
        }
    }
}

TEST(GetVersionRetry, RetriesOnTheDeviceUntilAFullBody) {
    test::FakeWorld world;
    auto script = std::make_shared<Script>();
    // A 3-byte body and a refusal are both passing failures, so the same device can be asked again
    // and the third answer counts.
    script->answers = {Answer::ok({1, 2, 3}), Answer::refused(0x0E), Answer::ok(version_body())};
    Device device = test::scripted_device(script);

    auto got = get_version_retry(device, 5, world.clock());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), kVersions);
    EXPECT_EQ(script->writes.size(), 3u);
    EXPECT_EQ(script->writes[2], test::request_bytes(3, cmd::GET_VERSION));
    // Two pauses of 500 ms and nothing else: scripted answers take no virtual time.
    EXPECT_EQ(world.now, milliseconds(1000));
}

TEST(GetVersionRetry, BrokenLinkFailsWithItsTextOnceTheTimeIsUp) {
    test::FakeWorld world;
    auto script = std::make_shared<Script>();
    script->answers = {Answer::broken("the device closed the connection")};
    Device device = test::scripted_device(script);

    auto got = get_version_retry(device, 12, world.clock());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(),
              "the firmware does not answer GET_VERSION (link: the device closed the connection)");
    // Even a link that cannot recover is retried until the full 12 s are over; the upper bound
    // allows for the last pause running past the limit.
    EXPECT_GE(world.now, milliseconds(12000));
    EXPECT_LT(world.now, milliseconds(13000));
    // The lasting error answers every later attempt without writing.
    EXPECT_EQ(script->writes.size(), 1u);
}

TEST(GetSecurity, Outcomes) {
    struct Case {
        const char* name;
        Answer answer;
        // Three outcomes are kept apart: a state, a success without a state (nullopt with no
        // error), and a failure. When error is set this field is not looked at.
        std::optional<SecurityState> state;
        const char* error;
    };
    // The first four bytes are the flags, low byte first, giving 0x8000009F; the next two are
    // single-byte fields. The closing 0xEE bytes must not turn up in the result, though the body
    // must still be at least 8 bytes long.
    Bytes eight{0x9F, 0x00, 0x00, 0x80, 0x11, 0x22, 0xEE, 0xEE};
    Bytes twelve = eight;
    twelve.insert(twelve.end(), {1, 2, 3, 4});
    const SecurityState parsed{0x8000009F, 0x11, 0x22};
    const Case cases[] = {
        {"8-byte body", Answer::ok(eight), parsed, nullptr},
        {"longer body", Answer::ok(twelve), parsed, nullptr},
        {"7-byte body", Answer::ok(Bytes(eight.begin(), eight.begin() + 7)), std::nullopt, nullptr},
        {"empty body", Answer::ok({}), std::nullopt, nullptr},
        {"refused with 1", Answer::refused(1), std::nullopt, nullptr},
        {"refused with 7", Answer::refused(7), std::nullopt, nullptr},
        {"refused with 0x83", Answer::refused(0x83), std::nullopt, nullptr},
        {"broken link", Answer::broken("port gone"), std::nullopt, "security: link: port gone"},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        script->answers = {c.answer};
        Device device = test::scripted_device(script);

        auto got = get_security(device);
        // One write per call: neither a refusal nor a short body is retried.
        ASSERT_EQ(script->writes.size(), 1u) << c.name;
        EXPECT_EQ(script->writes[0], test::request_bytes(1, cmd::GET_SECURITY)) << c.name;
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(got.value(), c.state) << c.name;
        }
    }
}

TEST(GetSecurity, ClosedDeviceIsAFailureNotAMissingState) {
    auto script = std::make_shared<Script>();
    Device device = test::scripted_device(script);
    // Set before the request, so the query ends as cancelled without needing an answer from the
    // empty script. Reporting nullopt here would make a cancelled query look like a unit without
    // security information.
    device.closed_flag()->store(true);

    auto got = get_security(device);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "security: cancelled");
}

TEST(SecurityState, LockedWhenBitsZeroToFourAreAllSet) {
    struct Case {
        std::uint32_t flags;
        bool locked;
    };
    // The mask is 0x1F. 0x9F contains all five bits and is locked, 0x8F lacks bit 4 and is not,
    // and 0xFFFFFFE0 has every bit except those five.
    const Case cases[] = {{0x1F, true},  {0x9F, true},  {0xFFFFFFFF, true}, {0x1E, false},
                          {0x8F, false}, {0x0F, false}, {0x00, false},      {0xFFFFFFE0, false}};
    for (const Case& c : cases) EXPECT_EQ(SecurityState{c.flags}.locked(), c.locked) << c.flags;
}

// A 96-byte credentials body from its two raw fields (shorter fields are NUL-padded).
Bytes credentials_body(const std::string& ssid, const std::string& pass, std::size_t extra = 0) {
    // The first field takes bytes 0 to 31 and the second bytes 32 to 95. Lengths are not checked,
    // so callers must keep to 32 and 64 characters; a longer first field would run into the
    // second.
    Bytes b(96 + extra, 0);
    std::copy(ssid.begin(), ssid.end(), b.begin());
    std::copy(pass.begin(), pass.end(), b.begin() + 32);
    return b;
}

TEST(ParseCredentials, FieldsAreDecodedAndCutAtTheirFirstNul) {
    // The UTF-8 form of U+FFFD, the replacement character put in place of bytes that do not
    // decode.
    const std::string r = "\xEF\xBF\xBD";
    const std::string ssid32(32, 'S');
    const std::string pass64(64, 'p');
    struct Case {
        const char* name;
        Bytes body;
        Credentials want;
    };
    Bytes trailing = credentials_body("unit-7", "secret", 40);
    // Non-zero filler, so that reading past byte 96 would change the result.
    std::fill(trailing.begin() + 96, trailing.end(), 'X');
    // The literals are split after a hex escape because "\xFFb" would be read as one longer
    // escape. In the split sequence, E2 82 fills bytes 30 and 31 and AC lands on byte 32; each
    // field is decoded alone, so each gets one replacement character and the two halves are not
    // joined.
    const Case cases[] = {
        {"padded", credentials_body("VORNEK-1234", "pass word"), {"VORNEK-1234", "pass word"}},
        {"full width fields", credentials_body(ssid32, pass64), {ssid32, pass64}},
        {"bytes past 96 ignored", trailing, {"unit-7", "secret"}},
        {"text after the NUL dropped",
         credentials_body(std::string("ab\0cd", 5), "x"),
         {"ab", "x"}},
        {"empty fields", credentials_body("", ""), {"", ""}},
        {"invalid bytes replaced",
         credentials_body("a\xFF"
                          "b",
                          "\xC3\xA9t\xC3"),
         {"a" + r + "b", "\xC3\xA9t" + r}},
        // A sequence cut by the field boundary is invalid in both fields.
        {"split sequence",
         credentials_body(std::string(30, 'n') + "\xE2\x82",
                          "\xAC"
                          "x"),
         {std::string(30, 'n') + r, r + "x"}},
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.body.size(), 96u) << c.name;
        EXPECT_EQ(parse_credentials(c.body), c.want) << c.name;
    }
}

TEST(ParseCredentials, ShortBodyYieldsWhatItHolds) {
    Bytes body = credentials_body("ssid", std::string(64, 'q'));
    // 40 bytes hold the whole first field and 40 - 32 = 8 bytes of the second, so eight q's
    // remain. An empty body gives two empty texts, not an error.
    body.resize(40);
    EXPECT_EQ(parse_credentials(body), (Credentials{"ssid", std::string(8, 'q')}));
    EXPECT_EQ(parse_credentials({}), (Credentials{}));
}

}  // namespace
}  // namespace vornek
