// Reading a unit before planning: the busy wait of an STM32 write and the second try of
// the lock state, in virtual time against the simulated unit.

#include <gtest/gtest.h>

#include "device_update/update_plan.hpp"
#include "protocol/codes.hpp"
#include "tests/device_update/fake_unit.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using sim::Response;
using test::FakeUnit;

class ReadUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_unit("COM7", unit_.env());
        ASSERT_TRUE(opened.ok()) << opened.error();
        device_.emplace(std::move(opened).value());
    }

    Result<UnitUpdateState> read() {
        return read_unit_for_update(
            *device_, [this](UpdateEvent e) { events_.push_back(e); }, unit_.clock().clock());
    }

    FakeUnit unit_;
    std::optional<Device> device_;
    std::vector<UpdateEvent> events_;
};

const UpdateEvent kBusyDetail =
    UpdateEvent::detail("an STM32 write is in progress on this unit; waiting for it to finish");

TEST_F(ReadUnit, WaitsOutAnStm32WriteWithOneDetail) {
    unit_.edit([](test::UnitModel& m) {
        m.busy_until = 10s;
        m.esp = 0x01000A;
        m.flags = 0x13F;
    });
    auto state = read();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->versions.esp, 0x01000Au);
    EXPECT_EQ(state->versions.flags, 0x13Fu);
    ASSERT_TRUE(state->security.has_value());
    EXPECT_EQ(state->security->flags, 0x1Fu);
    EXPECT_EQ(events_, std::vector<UpdateEvent>{kBusyDetail});
    // Refused at 0, 2, 4, 6 and 8 s, answered at 10 s.
    EXPECT_EQ(unit_.sent(cmd::GET_VERSION).size(), 6u);
    EXPECT_EQ(unit_.clock().now(), 10s);
}

TEST_F(ReadUnit, GivesUpAfter360SecondsOfRefusals) {
    unit_.edit([](test::UnitModel& m) { m.busy_until = 100000s; });
    auto state = read();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "reading the unit: device refused: device in use");
    EXPECT_EQ(events_, std::vector<UpdateEvent>{kBusyDetail});
    EXPECT_EQ(unit_.clock().now(), 360s);
    EXPECT_TRUE(unit_.sent(cmd::GET_SECURITY).empty());
}

TEST_F(ReadUnit, OtherVersionFailuresStopAtOnce) {
    unit_.sim().on(cmd::GET_VERSION, Response::status(0x07));
    auto state = read();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "reading the unit: device refused: failed");
    EXPECT_EQ(unit_.sent(cmd::GET_VERSION).size(), 1u);
    EXPECT_TRUE(events_.empty());

    unit_.sim().on(cmd::GET_VERSION, Response::ok(Bytes(15, 0)));
    state = read();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "reading the unit: link: version: short reply");
}

TEST_F(ReadUnit, LockStateIsReadAgainOnceAfterASecond) {
    sim::SimReply truncated;
    truncated.raw_payload = Bytes{0, 0};
    Response broken;
    broken.replies = {truncated};

    unit_.sim().push(cmd::GET_SECURITY, broken);
    auto state = read();
    ASSERT_TRUE(state.ok()) << state.error();
    ASSERT_TRUE(state->security.has_value());
    EXPECT_EQ(unit_.clock().now(), 1s);

    unit_.sim().push(cmd::GET_SECURITY, broken);
    unit_.sim().push(cmd::GET_SECURITY, broken);
    state = read();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "security: link: truncated response");
    EXPECT_EQ(unit_.sent(cmd::GET_SECURITY).size(), 4u);
}

TEST_F(ReadUnit, RefusedLockStateMeansOldFirmwareNotFailure) {
    unit_.edit([](test::UnitModel& m) { m.security.reset(); });
    auto state = read();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_FALSE(state->security.has_value());
    EXPECT_EQ(unit_.clock().now(), 0s);
}

}  // namespace
}  // namespace vornek
