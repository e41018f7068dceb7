#include <gtest/gtest.h>

#include <thread>

#include "device/device.hpp"

// Its own program, so that nothing else reads the clock first.
namespace vornek {
namespace {

TEST(Timestamp, FirstValueIsOneThenMicrosecondsGoOn) {
    EXPECT_EQ(timestamp_us(), 1u);
    const auto before = timestamp_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto after = timestamp_us();
    EXPECT_GE(after - before, 20000u);
    EXPECT_LT(after - before, 2000000u);
}

}  // namespace
}  // namespace vornek
