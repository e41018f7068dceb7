/*
 * Drives Device::close against an in-memory transport and checks which frames reach the link, how
 * far apart they are, and what callers see afterwards. One test leaves each DISCONNECT unanswered
 * to measure the waiting; the other closes while a second thread sits in a request with the device
 * lock held.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "device/device.hpp"
#include "memory_transport.hpp"
#include "protocol/codes.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using test::MemoryTransport;
using test::parse_request;

struct Registered {
    Registered() {
        auto owned = std::make_unique<MemoryTransport>();
        // Taken before the move: the transport then belongs to the device, so this pointer is good
        // only while entry.holder keeps the device alive.
        link = owned.get();
        entry.holder = std::make_shared<SharedDevice>(Device(std::move(owned)));
        entry.closed = entry.holder->device.closed_flag();
    }
    MemoryTransport* link = nullptr;
    DeviceEntry entry;
};

TEST(DeviceClose, SilentChannelsShareOneSecondThenGetTheFloorEach) {
    Registered r;
    const auto start = Device::Clock::now();
    Device::close(r.entry, {1, 2, 3});
    const auto elapsed = Device::Clock::now() - start;

    const auto writes = r.link->writes();
    ASSERT_EQ(writes.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto sent = parse_request(writes[i].bytes);
        ASSERT_TRUE(sent.valid);
        EXPECT_EQ(sent.cmd, cmd::DISCONNECT);
        EXPECT_EQ(sent.channel, i + 1);
        EXPECT_TRUE(sent.payload.empty());
    }
    const auto first_wait = writes[1].at - writes[0].at;
    const auto second_wait = writes[2].at - writes[1].at;
    // Nothing answers, so the gap between two writes is the wait for the earlier reply: about a
    // second for channel 1, far less for channel 2.
    EXPECT_GE(first_wait, 900ms);
    EXPECT_LT(first_wait, 1600ms);
    EXPECT_GE(second_wait, 100ms);
    EXPECT_LT(second_wait, 700ms);
    EXPECT_GE(elapsed, 1150ms);
    EXPECT_LT(elapsed, 3000ms);

    EXPECT_TRUE(r.entry.closed->load());
    EXPECT_EQ(r.entry.holder->device.request(0, cmd::PING, {}, 1000).error(), LinkError::closed());
    EXPECT_EQ(r.link->write_count(), 3u);
}

TEST(DeviceClose, EndsTheCallInFlightThenDisconnects) {
    Registered r;
    r.link->set_responder([](const Bytes& written, MemoryTransport& self) {
        const auto req = parse_request(written);
        // READ_VBATT gets no answer, so without the close it would wait out its 10 s.
        if (req.cmd == cmd::DISCONNECT) self.push(test::reply_frame(req.seq, 0));
    });
    std::optional<LinkError> error;
    Device::Clock::time_point user_done;
    std::thread user([&] {
        std::lock_guard<std::mutex> hold(r.entry.holder->lock);
        const auto result = r.entry.holder->device.request(0, cmd::READ_VBATT, {}, 10000);
        if (!result.ok()) error = result.error();
        user_done = Device::Clock::now();
    });
    // Closing before the request is written would leave no call in flight to end.
    ASSERT_TRUE(r.link->wait_for_writes(1, 5s));
    const auto start = Device::Clock::now();
    Device::close(r.entry, {4});
    const auto elapsed = Device::Clock::now() - start;
    user.join();

    EXPECT_EQ(error, LinkError::closed());
    const auto writes = r.link->writes();
    ASSERT_EQ(writes.size(), 2u);
    const auto sent = parse_request(writes[1].bytes);
    EXPECT_EQ(sent.cmd, cmd::DISCONNECT);
    EXPECT_EQ(sent.channel, 4);
    // user_done is stamped under the lock, so this shows DISCONNECT left only after the call had
    // ended.
    EXPECT_LE(user_done, writes[1].at);
    EXPECT_LT(elapsed, 2000ms);
    EXPECT_TRUE(r.entry.closed->load());
}

}  // namespace
}  // namespace vornek
