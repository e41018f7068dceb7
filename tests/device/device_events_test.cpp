/*
 * Checks how Device files incoming events by channel and hands them back as messages with loss
 * reports, bus faults and transmit completions. Many tests pass hand-built frames straight to
 * dispatch_event, so no thread or link traffic is needed; others push encoded frames into the
 * memory transport to exercise the waiting in read_messages and wait_tx_done. Steps within a test
 * build on each other: a read consumes messages and the loss report, taking a completion removes
 * it, and a bus fault stays until it is replaced or cleared. The tables at the end pin the texts
 * made from loss reasons and faults.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

#include "device/device.hpp"
#include "memory_transport.hpp"
#include "protocol/codes.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using test::event_frame;
using test::MemoryTransport;
using Kind = LossReason::Kind;

Frame event(std::uint8_t code, std::uint8_t channel, Bytes payload, std::uint16_t seq = 0,
            FrameKind kind = FrameKind::Event) {
    Frame f;
    f.kind = kind;
    f.seq = seq;
    f.channel = channel;
    f.cmd = code;
    // The size has to be read before the payload is moved into the frame.
    f.length = static_cast<std::uint32_t>(payload.size());
    f.payload = std::move(payload);
    return f;
}

// Gives each message a distinct payload past 255, high byte first: index 512 becomes {2, 0}.
Bytes index_bytes(std::size_t i) {
    return {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}

class DeviceEvents : public ::testing::Test {
  protected:
    void rx(std::uint8_t channel, Bytes payload, std::uint16_t seq = 0) {
        device.dispatch_event(event(event::RX_MSG, channel, std::move(payload), seq));
    }
    void bus(std::uint8_t channel, Bytes payload) {
        device.dispatch_event(event(event::BUS_STATUS, channel, std::move(payload)));
    }
    // The completed number goes low byte first, then the status: number 0x0102 with status 3
    // becomes {2, 1, 3, 0}.
    void tx_done(std::uint8_t channel, std::uint16_t seq, std::uint8_t status) {
        device.dispatch_event(event(
            event::TX_DONE, channel,
            {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8), status, 0}));
    }
    // Waits with a deadline already passed: only what is filed counts.
    LinkResult<std::uint8_t> take_tx_done(std::uint8_t channel, std::uint16_t seq) {
        return device.wait_tx_done(channel, seq, Device::Clock::now());
    }

    std::unique_ptr<MemoryTransport> owned_ = std::make_unique<MemoryTransport>();
    // Members initialise in declaration order, so this reference must be bound before device takes
    // the pointer out of owned_. Afterwards owned_ is null and link stays valid as long as device
    // does.
    MemoryTransport& link = *owned_;
    Device device{std::move(owned_)};
};

TEST_F(DeviceEvents, FullQueueDropsTheOldestAndKeepsTheFirstLoss) {
    // The queue holds 512 messages. The 513th pushes out index 0, so indexes 1 to 512 remain.
    for (std::size_t i = 0; i < 513; ++i) rx(1, index_bytes(i));
    bus(1, {4, 3, 0, 0});  // a later drop report must not replace the first reason

    // A timeout of 0 takes what is already filed, and the maximum of 1000 lies above the queue
    // limit, so the 512 comes from the queue and not from the caller.
    auto batch = device.read_messages(1, 0, 1000);
    ASSERT_EQ(batch.messages.size(), 512u);
    EXPECT_EQ(batch.messages.front().frame.payload, index_bytes(1));
    EXPECT_EQ(batch.messages.back().frame.payload, index_bytes(512));
    EXPECT_TRUE(batch.overflowed);
    EXPECT_EQ(batch.loss_reason, LossReason{Kind::NotReadInTime});

    // Handed out once; a fresh report after the read is reported on its own.
    batch = device.read_messages(1, 0, 1000);
    EXPECT_TRUE(batch.messages.empty());
    EXPECT_FALSE(batch.overflowed);
    EXPECT_EQ(batch.loss_reason, LossReason{});
    bus(1, {4, 3, 0, 0});
    batch = device.read_messages(1, 0, 1000);
    EXPECT_TRUE(batch.overflowed);
    EXPECT_EQ(batch.loss_reason, (LossReason{Kind::DeviceDropped, 3}));
}

TEST_F(DeviceEvents, ReadTakesTheOldestUpToMaxAndClearsTheLoss) {
    for (std::size_t i = 0; i < 5; ++i) rx(1, index_bytes(i));
    // The count is 7, low byte first, and the last byte 2 makes this a controller FIFO overrun
    // instead of a device drop.
    bus(1, {4, 7, 0, 0x02});

    auto batch = device.read_messages(1, 0, 2);
    ASSERT_EQ(batch.messages.size(), 2u);
    EXPECT_EQ(batch.messages[0].frame.payload, index_bytes(0));
    EXPECT_EQ(batch.messages[1].frame.payload, index_bytes(1));
    // The loss goes out with the first batch even though three messages are still queued; the
    // second batch must not repeat it.
    EXPECT_TRUE(batch.overflowed);
    EXPECT_EQ(batch.loss_reason, (LossReason{Kind::CanFifoOverrun, 7}));
    EXPECT_TRUE(device.has_pending(1));

    batch = device.read_messages(1, 0, 10);
    ASSERT_EQ(batch.messages.size(), 3u);
    EXPECT_EQ(batch.messages[0].frame.payload, index_bytes(2));
    EXPECT_FALSE(batch.overflowed);
    EXPECT_EQ(batch.loss_reason, LossReason{});
    EXPECT_FALSE(device.has_pending(1));
}

TEST_F(DeviceEvents, BusStatusLossReports) {
    struct Case {
        Bytes payload;
        LossReason loss;
    };
    // For kind 4, bytes 1 and 2 are the count, low byte first, so 0x34 0x12 gives 0x1234. A last
    // byte of 2 selects the FIFO overrun, while 1 still counts as a device drop, and a fifth byte
    // is ignored. For kind 5, the next two bytes are the reason and the pair index, the count
    // stays 0 and the last byte has no effect.
    const Case cases[] = {
        {{4, 0x34, 0x12, 0x00}, {Kind::DeviceDropped, 0x1234}},
        {{4, 0x05, 0x00, 0x02}, {Kind::CanFifoOverrun, 5}},
        {{4, 0x05, 0x00, 0x01}, {Kind::DeviceDropped, 5}},
        {{4, 0x01, 0x00, 0x00, 0xAA}, {Kind::DeviceDropped, 1}},
        {{5, 2, 3, 0xFF}, {Kind::Iso15765Abandoned, 0, 2, 3}},
    };
    // Each row uses its own channel, so nothing filed by one row can satisfy the next.
    std::uint8_t channel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(channel);
        bus(channel, c.payload);
        // A loss report alone makes a channel pending, without any message in its queue.
        EXPECT_TRUE(device.has_pending(channel));
        const auto batch = device.read_messages(channel, 0, 10);
        EXPECT_TRUE(batch.messages.empty());
        EXPECT_TRUE(batch.overflowed);
        EXPECT_EQ(batch.loss_reason, c.loss);
        ++channel;
    }
}

TEST_F(DeviceEvents, ShortAndForeignFramesAreIgnored) {
    // BUS_STATUS and TX_DONE need four payload bytes, so the three-byte ones leave no trace.
    // Neither does the code 0xE1, nor a known code in a frame whose kind is Request or Reply.
    device.dispatch_event(event(event::BUS_STATUS, 1, {4, 1, 0}));
    device.dispatch_event(event(event::BUS_STATUS, 1, {1, 1, 1}));
    device.dispatch_event(event(event::TX_DONE, 1, {7, 0, 0}));
    device.dispatch_event(event(0xE1, 1, {1, 2, 3, 4}));
    device.dispatch_event(event(event::RX_MSG, 1, {1}, 0, FrameKind::Request));
    device.dispatch_event(event(event::RX_MSG, 1, {1}, 0, FrameKind::Reply));
    device.dispatch_event(event(event::TX_DONE, 1, {7, 0, 0, 0}, 0, FrameKind::Reply));
    EXPECT_FALSE(device.has_pending(1));
    EXPECT_FALSE(device.bus_fault(1).has_value());
    EXPECT_EQ(take_tx_done(1, 7).error(), LinkError::timeout());

    rx(2, {});  // an empty message is still a message
    EXPECT_TRUE(device.has_pending(2));
}

TEST_F(DeviceEvents, MessageRecordsIdentifierWidthAndArrivalTime) {
    struct Case {
        std::uint16_t seq;
        bool extended;
    };
    // The identifier width follows the lowest bit of the frame's sequence number: 0x0001 and
    // 0xFFFF are odd and give extended, 0x0002 and 0x0000 do not.
    const Case cases[] = {{0x0001, true}, {0x0002, false}, {0xFFFF, true}, {0x0000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        // The stamp is taken during dispatch on the same clock as timestamp_us, so it must fall
        // between these two readings.
        const auto before = timestamp_us();
        rx(1, {0xAB, 0xCD}, c.seq);
        const auto after = timestamp_us();
        const auto batch = device.read_messages(1, 0, 10);
        ASSERT_EQ(batch.messages.size(), 1u);
        const RxMessage& m = batch.messages[0];
        EXPECT_EQ(m.extended_id, c.extended);
        EXPECT_EQ(m.frame.payload, (Bytes{0xAB, 0xCD}));
        EXPECT_GE(m.timestamp_us, before);
        EXPECT_LE(m.timestamp_us, after);
    }
}

// Kind of the fault each channel 1..8 reports after each step; 0 means none.
TEST_F(DeviceEvents, BusFaultsRaiseReplaceAndClear) {
    struct Step {
        std::uint8_t channel;
        Bytes payload;
        std::array<std::uint8_t, 8> kinds;
    };
    // Payloads read kind, a, b, clear flag, and a last byte of 1 clears. The state carries over
    // from row to row, so moving a row changes the expectations after it. For example, the clear
    // of kind 2 on channel 8 removes both kind 2 on channel 6 and kind 1 on channel 7, but leaves
    // kind 3 on channel 3. The final clear names kind 9, yet still removes that kind 3 record
    // because it arrives on the same channel.
    const Step steps[] = {
        {1, {1, 0x10, 0x20, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {3, {3, 4, 5, 0}, {1, 0, 3, 0, 0, 0, 0, 0}},
        {4, {2, 1, 2, 0}, {1, 0, 3, 2, 0, 0, 0, 0}},
        // A CAN clear anywhere removes both CAN kinds everywhere; TP2.0 stays.
        {2, {1, 0, 0, 1}, {0, 0, 3, 0, 0, 0, 0, 0}},
        {5, {0x10, 1, 1, 0}, {0, 0, 3, 0, 0x10, 0, 0, 0}},
        // Any other kind's clear removes its own channel's record, whatever that is.
        {5, {0x20, 0, 0, 1}, {0, 0, 3, 0, 0, 0, 0, 0}},
        {6, {1, 1, 1, 0}, {0, 0, 3, 0, 0, 0x1, 0, 0}},
        {6, {2, 7, 8, 0}, {0, 0, 3, 0, 0, 2, 0, 0}},
        {7, {1, 0, 0, 0}, {0, 0, 3, 0, 0, 2, 1, 0}},
        {8, {2, 0, 0, 1}, {0, 0, 3, 0, 0, 0, 0, 0}},
        {3, {9, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        bus(s.channel, s.payload);
        for (std::uint8_t ch = 1; ch <= 8; ++ch) {
            const auto fault = device.bus_fault(ch);
            // A channel without a fault compares as 0, and channel numbers start at 1 while the
            // array starts at 0.
            EXPECT_EQ(fault ? fault->kind : 0, s.kinds[ch - 1]) << "channel " << int{ch};
        }
    }
    bus(1, {1, 0x10, 0x20, 0});
    const auto fault = device.bus_fault(1);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->a, 16);
    EXPECT_EQ(fault->b, 32);
}

TEST_F(DeviceEvents, UnitFaultCountsForEveryChannelUntilAMessageArrives) {
    EXPECT_FALSE(device.bus_fault_is_current(1));
    rx(1, {1});
    // Channel 0 stands for the unit as a whole: its fault is returned for channel 1, which has
    // none of its own.
    bus(0, {1, 5, 6, 0});
    ASSERT_TRUE(device.bus_fault(1).has_value());
    EXPECT_EQ(device.bus_fault(1)->a, 5);
    EXPECT_TRUE(device.bus_fault_is_current(1));
    EXPECT_TRUE(device.bus_fault_is_current(2));  // no queue at all

    // A message filed after the fault ends its being current for this channel, but the fault
    // record itself remains readable.
    rx(1, {2});
    EXPECT_FALSE(device.bus_fault_is_current(1));
    EXPECT_TRUE(device.bus_fault(1).has_value());

    // The newer of the channel's own fault and the unit's wins.
    bus(1, {3, 1, 2, 0});
    EXPECT_EQ(device.bus_fault(1)->kind, 3);
    EXPECT_TRUE(device.bus_fault_is_current(1));
    // The unit's fault came after the channel's kind 3, so channel 1 now reports kind 2. Sent in
    // the opposite order, kind 3 would win.
    bus(0, {2, 9, 9, 0});
    EXPECT_EQ(device.bus_fault(1)->kind, 2);
    EXPECT_EQ(device.bus_fault(0)->kind, 2);

    // A loss report is no message: the fault stays current.
    bus(2, {4, 1, 0, 0});
    EXPECT_TRUE(device.bus_fault_is_current(2));
}

TEST_F(DeviceEvents, TxDoneEndsOnlyTheWaitForItsOwnNumber) {
    tx_done(1, 7, 0);
    const auto start = Device::Clock::now();
    // Number 7 is filed, but the wait is for 8: it must run its full 60 ms and leave 7 in place
    // for the later take. Channel 2 does not see it either.
    EXPECT_EQ(device.wait_tx_done(1, 8, start + 60ms).error(), LinkError::timeout());
    EXPECT_GE(Device::Clock::now() - start, 60ms);
    EXPECT_EQ(take_tx_done(2, 7).error(), LinkError::timeout());
    const auto kept = take_tx_done(1, 7);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), 0);
    EXPECT_EQ(take_tx_done(1, 7).error(), LinkError::timeout());  // taken

    tx_done(2, 7, 0);
    tx_done(2, 8, 3);  // only the latest of a channel is kept
    EXPECT_EQ(take_tx_done(2, 7).error(), LinkError::timeout());
    EXPECT_EQ(take_tx_done(2, 8).value(), 3);
}

TEST_F(DeviceEvents, TxDoneArrivingOnTheLinkEndsTheWait) {
    std::thread unit([&] {
        // The delay lets the wait begin with nothing filed, so the completion has to come in
        // through the link. Number 8 and status 9 differ so that a mix-up of the two would show.
        std::this_thread::sleep_for(20ms);
        link.push(event_frame(event::TX_DONE, 1, {8, 0, 9, 0}));
    });
    const auto start = Device::Clock::now();
    const auto r = device.wait_tx_done(1, 8, start + 5s);
    unit.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 9);
    EXPECT_LT(Device::Clock::now() - start, 2500ms);
}

TEST_F(DeviceEvents, ForgetChannelKeepsOnlyTheBusFault) {
    rx(1, {1});
    tx_done(1, 4, 0);
    bus(1, {3, 0, 0, 0});
    // Drops the queued message and the stored completion, so neither can turn up under the same
    // channel number later.
    device.forget_channel(1);
    EXPECT_FALSE(device.has_pending(1));
    EXPECT_EQ(take_tx_done(1, 4).error(), LinkError::timeout());
    EXPECT_TRUE(device.bus_fault(1).has_value());
}

TEST_F(DeviceEvents, QuietChannelReadReturnsEmptyAfterItsTimeout) {
    const auto start = Device::Clock::now();
    const auto batch = device.read_messages(1, 150, 10);
    const auto elapsed = Device::Clock::now() - start;
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_TRUE(batch.messages.empty());
    EXPECT_EQ(batch.loss_reason, LossReason{});
    EXPECT_FALSE(batch.overflowed);
    EXPECT_FALSE(batch.error.has_value());
    // The 150 ms wait is made of reads of at most 50 ms each, which bounds how long one read can
    // keep the device from noticing that it was closed.
    for (const auto ms : link.read_requests()) EXPECT_LE(ms, 50u);
}

TEST_F(DeviceEvents, ReadReturnsAsSoonAsTheFirstMessageArrives) {
    // This frame is filed under channel 2 while channel 1 is waiting, and is still pending there
    // at the end.
    link.push(event_frame(event::RX_MSG, 2, {0x22}));  // another channel does not end the wait
    std::thread unit([&] {
        std::this_thread::sleep_for(30ms);
        link.push(event_frame(event::RX_MSG, 1, {0x11}));
    });
    const auto start = Device::Clock::now();
    const auto batch = device.read_messages(1, 5000, 10);
    const auto elapsed = Device::Clock::now() - start;
    unit.join();
    ASSERT_EQ(batch.messages.size(), 1u);
    EXPECT_EQ(batch.messages[0].frame.payload, Bytes{0x11});
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_TRUE(device.has_pending(2));
}

TEST_F(DeviceEvents, QueuedMessagesMakeOneQuickCollection) {
    // With a message already queued, the call makes a single read with timeout 0 instead of
    // waiting up to 5 s. That read brings in {2}; the separately pushed {3} is not part of this
    // batch.
    rx(1, {1});
    link.push(event_frame(event::RX_MSG, 1, {2}));
    link.push(event_frame(event::RX_MSG, 1, {3}));
    const auto batch = device.read_messages(1, 5000, 10);
    ASSERT_EQ(batch.messages.size(), 2u);
    EXPECT_EQ(batch.messages[1].frame.payload, Bytes{2});
    EXPECT_EQ(link.read_requests(), std::vector<std::uint32_t>{0});
}

TEST_F(DeviceEvents, CloseEndsAReadKeepingWhatIsQueued) {
    rx(2, {0x22});
    std::thread closer([&] {
        std::this_thread::sleep_for(30ms);
        // Set while the read below is waiting. The read then ends early with an empty batch and no
        // error, so a caller has to check the flag to tell a close from a quiet channel.
        device.closed_flag()->store(true);
    });
    const auto start = Device::Clock::now();
    auto batch = device.read_messages(1, 10000, 10);
    closer.join();
    EXPECT_LT(Device::Clock::now() - start, 5000ms);
    EXPECT_TRUE(batch.messages.empty());
    EXPECT_FALSE(batch.error.has_value());

    // Closed already: nothing is read, the queue is still handed out.
    const auto reads = link.read_requests().size();
    batch = device.read_messages(2, 1000, 10);
    ASSERT_EQ(batch.messages.size(), 1u);
    EXPECT_FALSE(batch.error.has_value());
    EXPECT_EQ(link.read_requests().size(), reads);
    // A closed device answers closed here and not timeout, although the deadline is still a second
    // away.
    EXPECT_EQ(device.wait_tx_done(1, 1, Device::Clock::now() + 1s).error(), LinkError::closed());
}

TEST_F(DeviceEvents, ReadFailureComesBackWithTheQueuedMessages) {
    rx(1, {1});
    // The quick collection read is the one that fails. The message queued before it must not be
    // lost, so the batch carries both, and the failure is also kept as the link error.
    link.fail_next_read("usb gone");
    const auto batch = device.read_messages(1, 1000, 10);
    ASSERT_EQ(batch.messages.size(), 1u);
    ASSERT_TRUE(batch.error.has_value());
    EXPECT_EQ(*batch.error, LinkError::failed("usb gone"));
    EXPECT_EQ(device.link_error(), LinkError::failed("usb gone"));
}

TEST(DeviceEventTexts, LossReasons) {
    struct Case {
        LossReason reason;
        const char* text;
    };
    // The fields are kind, count, reason and pair index. Pairs are printed from 1, so index 255
    // must read 256 and not wrap to 0. Reasons 1 to 3 have their own wording; others are printed
    // as two hex digits.
    const Case cases[] = {
        {{Kind::NotReadInTime},
         "messages lost before they could be delivered: channel not read in time"},
        {{Kind::DeviceDropped, 3},
         "device dropped 3 receive message(s): host not draining, or link too slow"},
        {{Kind::CanFifoOverrun, 65535},
         "CAN controller receive FIFO overran 65535 time(s): frames lost in the device"},
        {{Kind::Iso15765Abandoned, 0, 1, 0},
         "ISO 15765 receive abandoned, pair 1: consecutive frame never came (N_Cr)"},
        {{Kind::Iso15765Abandoned, 0, 2, 4},
         "ISO 15765 receive abandoned, pair 5: consecutive frame out of sequence"},
        {{Kind::Iso15765Abandoned, 0, 3, 255},
         "ISO 15765 receive abandoned, pair 256: too long, or previous message unread"},
        {{Kind::Iso15765Abandoned, 0, 9, 0}, "ISO 15765 receive abandoned, pair 1: reason 0x09"},
        {{Kind::Iso15765Abandoned, 0, 0xAB, 1}, "ISO 15765 receive abandoned, pair 2: reason 0xAB"},
    };
    for (const Case& c : cases) EXPECT_EQ(loss_reason_text(c.reason), c.text);
}

TEST(DeviceEventTexts, BusFaults) {
    struct Case {
        std::uint8_t kind, a, b;
        const char* text;
    };
    // Kinds 1 to 3 have their own wording; others, 0 included, fall back to the kind in hex with a
    // and b in decimal.
    const Case cases[] = {
        {1, 16, 32, "the device reported CAN bus-off (transmit errors 16, receive errors 32)"},
        {2, 255, 0,
         "the device reported CAN error-passive (transmit errors 255, receive errors 0)"},
        {3, 1, 2, "the device reported a TP2.0 failure (reason 1, channel state 2)"},
        {0x1F, 3, 4, "the device reported bus error kind 0x1F (3, 4)"},
        {0, 0, 0, "the device reported bus error kind 0x00 (0, 0)"},
    };
    for (const Case& c : cases) {
        BusFault f;
        f.kind = c.kind;
        f.a = c.a;
        f.b = c.b;
        EXPECT_EQ(bus_fault_text(f), c.text);
    }
}

}  // namespace
}  // namespace vornek
