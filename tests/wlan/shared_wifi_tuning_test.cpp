/*
 * Checks that SharedWifiTuning tunes for the first device opened, stays quiet while others come
 * and go, and restores when the last one closes. The fixture hands it a FakeWifiApi, whose log
 * shows what was called and whose values show where the settings ended up. Tests note the log
 * length, act, and look only at the calls made since. The last test drives the same opens and
 * closes from several threads at once.
 */
#include "wlan/shared_wifi_tuning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "fake_wifi_api.hpp"

namespace vornek::wlan {
namespace {

using test::FakeWifiApi;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SharedWifiTuningTest : public ::testing::Test {
  protected:
    SharedWifiTuningTest() {
        // All four starting values (3, 2, streaming 0, scan 1) differ from the tuned ones, so a
        // missed tune or restore shows.
        api.ac = 3;
        api.dc = 2;
        api.add_interface("VORNEK-1A2B", 0, 1);
    }

    // The user's settings are back where they were.
    void expect_untouched() {
        EXPECT_EQ(api.ac, 3u);
        EXPECT_EQ(api.dc, 2u);
        EXPECT_EQ(api.flag(0, 3), 0u);
        EXPECT_EQ(api.flag(0, 2), 1u);
        EXPECT_EQ(api.open_handles, 0);
    }

    void expect_tuned() {
        EXPECT_EQ(api.ac, 0u);
        EXPECT_EQ(api.dc, 0u);
        EXPECT_EQ(api.flag(0, 3), 1u);
        EXPECT_EQ(api.flag(0, 2), 0u);
        // The handle stays open for as long as the tuning lasts.
        EXPECT_EQ(api.open_handles, 1);
    }

    // Must be declared before `shared`, which is built from it and has to be destroyed first.
    FakeWifiApi api;
    SharedWifiTuning shared{api};
};

TEST_F(SharedWifiTuningTest, FirstOpenTunesAndLastCloseRestoresInEitherOrder) {
    struct Order {
        const char* name;
        std::uint32_t first_closed;
        std::uint32_t last_closed;
    };
    // The second pass reuses the object and the same ids, so anything left over from the first
    // would show.
    for (const Order order : {Order{"A then B", 1, 2}, Order{"B then A", 2, 1}}) {
        SCOPED_TRACE(order.name);
        // Refusals at tuning and at restoring show which call gets the warnings.
        api.script("set_active_scheme", {1314});
        EXPECT_THAT(shared.device_opened(1),
                    ElementsAre("wireless power policy: incomplete: re-applying the power "
                                "scheme (error 1314)"));
        expect_tuned();

        std::size_t mark = api.calls.size();
        EXPECT_THAT(shared.device_opened(2), IsEmpty());
        EXPECT_THAT(shared.device_closed(order.first_closed), IsEmpty());
        // An empty log proves more than unchanged values: neither the second open nor the first
        // close reached the API.
        EXPECT_THAT(api.calls_since(mark), IsEmpty());
        expect_tuned();

        // Queued only now, after tuning has used up its own code, so it hits the restoring call.
        api.script("set_active_scheme", {5});
        mark = api.calls.size();
        EXPECT_THAT(shared.device_closed(order.last_closed),
                    ElementsAre("the wireless adapter power setting was not put back "
                                "re-applying the power scheme (error 5)"));
        // WLAN flags go back first, then the power values, and the handle closes last.
        EXPECT_THAT(api.calls_since(mark),
                    ElementsAre("set if0 3 0", "set if0 2 1", "write_ac 3", "write_dc 2",
                                "set_active_scheme", "wlan_close"));
        expect_untouched();
    }
}

TEST_F(SharedWifiTuningTest, UnknownAndRepeatedClosesDoNothing) {
    (void)shared.device_opened(7);
    (void)shared.device_opened(8);
    const std::size_t mark = api.calls.size();
    EXPECT_THAT(shared.device_closed(99), IsEmpty());
    // Device 8 is still open. If the repeated close of 7 were counted, two opens minus two closes
    // would restore too early.
    EXPECT_THAT(shared.device_closed(7), IsEmpty());
    EXPECT_THAT(shared.device_closed(7), IsEmpty());
    EXPECT_THAT(api.calls_since(mark), IsEmpty());
    expect_tuned();

    (void)shared.device_closed(8);
    expect_untouched();
}

TEST_F(SharedWifiTuningTest, AnOpenAfterTheLastCloseTunesAgain) {
    (void)shared.device_opened(1);
    (void)shared.device_closed(1);
    // The user changed a setting between the two sessions; the new session saves that.
    api.dc = 1;
    (void)shared.device_opened(2);
    expect_tuned();
    (void)shared.device_closed(2);
    // The first session saved 2, so a stale saved value would show up here.
    EXPECT_EQ(api.dc, 1u);
}

TEST_F(SharedWifiTuningTest, FailedTuningStillCountsTheDevice) {
    api.script("wlan_open", {1062});
    api.script("get_active_scheme", {5});
    // One warning comes from the WLAN part and one from the power part.
    EXPECT_EQ(shared.device_opened(1).size(), 2u);
    // Tuning is not retried for a second device while the first is open.
    const std::size_t mark = api.calls.size();
    // Both scripted codes are used up, so a retry would succeed and leave calls in the log.
    EXPECT_THAT(shared.device_opened(2), IsEmpty());
    EXPECT_THAT(shared.device_closed(1), IsEmpty());
    EXPECT_THAT(shared.device_closed(2), IsEmpty());
    EXPECT_THAT(api.calls_since(mark), IsEmpty());
}

TEST_F(SharedWifiTuningTest, DevicesOpeningAndClosingOnManyThreadsLoseNoSetting) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    // Every round all threads start together, so first opens and last closes keep meeting
    // each other and late opens.
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &sync] {
            for (int r = 0; r < kRounds; ++r) {
                // Ids never repeat across threads and rounds: thread 1 starts at 101 and the last
                // id is 800.
                const auto id = static_cast<std::uint32_t>(t * kRounds + r + 1);
                sync.arrive_and_wait();
                (void)shared.device_opened(id);
                (void)shared.device_closed(id);
            }
        });
    }
    // The fake's members are read without its lock below, so all threads must be finished first.
    for (auto& th : threads) th.join();
    // Overlapping sessions would have saved tuned values as the user's.
    EXPECT_EQ(api.max_open_handles, 1);
    expect_untouched();
}

}  // namespace
}  // namespace vornek::wlan
