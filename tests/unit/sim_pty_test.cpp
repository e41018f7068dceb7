// The unit operations over the production opener and SerialLink, against the simulated
// unit on a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>

#include "protocol/codes.hpp"
#include "tests/support/sim_unit.hpp"
#include "tests/unit/fake_env.hpp"
#include "unit/link_support.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using sim::Response;
using sim::SimUnit;

// Each test gets a new simulated unit and a new virtual clock, so request logs and sequence
// numbers start from nothing.
class SimPty : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works on a terminal
        // that did not open.
        ASSERT_TRUE(unit_.open_pty().ok());
        sim::install_default_answers(unit_);
    }

    // The production port list and opener on a virtual clock.
    UnitEnv env() {
        UnitEnv e = system_unit_env();
        // Only the clock is replaced: pauses between retries take virtual time, while bytes still
        // travel through a real terminal.
        e.clock = world_.clock();
        return e;
    }

    SimUnit unit_;
    test::FakeWorld world_;
};

TEST_F(SimPty, OpensTheUnitAndReadsItsIdentity) {
    Bytes security{0x1F, 0, 0, 0, 0x05, 0x06, 0, 0};
    // Set after SetUp has installed the default answers, so this one takes their place for
    // GET_SECURITY.
    unit_.on(cmd::GET_SECURITY, Response::ok(security));

    auto device = open_unit(unit_.pty_path(), env());
    ASSERT_TRUE(device.ok()) << device.error();

    auto versions = get_version_retry(*device, 5, world_.clock());
    ASSERT_TRUE(versions.ok()) << versions.error();
    EXPECT_EQ(versions.value(), (UnitVersions{0x01000A, 0x010203, 0x13F, 2}));

    auto state = get_security(*device);
    ASSERT_TRUE(state.ok()) << state.error();
    // Two layers are checked: the Result says whether the request worked, the optional inside it
    // whether there is a state to report.
    ASSERT_TRUE(state->has_value());
    EXPECT_TRUE((*state)->locked());
    EXPECT_EQ(**state, (SecurityState{0x1F, 0x05, 0x06}));

    auto reply = request_checked(*device, cmd::GET_CREDENTIALS, {}, 2000);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The size is checked first because parsing needs a full body.
    ASSERT_GE(reply->body.size(), kCredentialsBodySize);
    EXPECT_EQ(parse_credentials(reply->body), (Credentials{"VORNEK-SIM", "sim-unit-passphrase"}));

    const auto requests = unit_.requests();
    // Three requests for three calls: opening sent nothing and the version was read without a
    // retry.
    ASSERT_EQ(requests.size(), 3u);
    const std::uint8_t want[] = {cmd::GET_VERSION, cmd::GET_SECURITY, cmd::GET_CREDENTIALS};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].cmd, want[i]);
        EXPECT_EQ(requests[i].channel, 0);
        EXPECT_EQ(requests[i].seq, i + 1);
        EXPECT_TRUE(requests[i].payload.empty());
    }
}

TEST_F(SimPty, PortHeldByAnotherOpenerFailsAfterTheRetries) {
    // This Device must stay alive to the end of the test, since it is what holds the port.
    auto first = open_unit(unit_.pty_path(), env());
    ASSERT_TRUE(first.ok()) << first.error();

    auto second = open_unit(unit_.pty_path(), env());
    ASSERT_FALSE(second.ok());
    const std::string prefix = unit_.pty_path() + ": ";
    // rfind with position 0 is a starts-with test. The reason after the prefix comes from the
    // platform, so only its presence is checked.
    EXPECT_EQ(second.error().rfind(prefix, 0), 0u) << second.error();
    EXPECT_GT(second.error().size(), prefix.size());
    // The virtual clock shows that the full 5 s of retries ran before the failure was reported.
    EXPECT_GE(world_.now, 5s);
}

TEST_F(SimPty, MissingPortFailsWithThePlatformText) {
    auto device = open_unit("/dev/vornek-no-such-port", env());
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().rfind("/dev/vornek-no-such-port: ", 0), 0u) << device.error();
    EXPECT_GT(device.error().size(), std::string("/dev/vornek-no-such-port: ").size());
}

// The one real wait here: the request's own 3 s time-out, which no seam shortens.
TEST_F(SimPty, SilentSecurityRequestIsAFailureNotAMissingState) {
    unit_.silence(cmd::GET_SECURITY);
    auto device = open_unit(unit_.pty_path(), env());
    ASSERT_TRUE(device.ok()) << device.error();

    // The real steady clock is used because the time-out does not run on the virtual one.
    const auto start = std::chrono::steady_clock::now();
    auto state = get_security(*device);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "security: no answer");
    // The lower bound leaves 100 ms of slack below 3 s; the upper one is wide so that a slow
    // machine does not fail the test.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace vornek
