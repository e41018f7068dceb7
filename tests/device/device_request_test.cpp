/*
 * Exercises Device::request over an in-memory link: numbering, matching of replies, payload
 * limits, timeouts, closing and which failures last. A responder set on the transport sees each
 * written frame and pushes the replies that the waiting request then reads. The device carries
 * state between calls, namely the last sequence number, half-received bytes in the decoder and a
 * kept read failure, and many tests make a second request to see what the first one left behind.
 * The last two tests cover drain_link, which throws away pending input.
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
using test::reply_frame;

class DeviceRequest : public ::testing::Test {
  protected:
    std::unique_ptr<MemoryTransport> owned_ = std::make_unique<MemoryTransport>();
    // Bound before device moves the pointer out of owned_, so the order of these three members
    // matters.
    MemoryTransport& link = *owned_;
    Device device{std::move(owned_)};
};

TEST_F(DeviceRequest, SequenceStartsAtOneAndWrapsToOneAfter65535) {
    const auto first = device.request(3, cmd::GET_CONFIG, Bytes{1, 2}, 0);
    EXPECT_EQ(first.error(), LinkError::timeout());
    const auto sent = parse_request(link.writes().at(0).bytes);
    ASSERT_TRUE(sent.valid);
    EXPECT_EQ(sent.seq, 1);
    EXPECT_EQ(sent.channel, 3);
    EXPECT_EQ(sent.cmd, cmd::GET_CONFIG);
    EXPECT_EQ(sent.payload, (Bytes{1, 2}));

    // A timeout of 0 returns right after the write, which makes 65535 requests affordable.
    for (int i = 2; i <= 65535; ++i) (void)device.request(0, cmd::PING, {}, 0);
    EXPECT_EQ(device.last_seq(), 65535);
    (void)device.request(0, cmd::PING, {}, 0);

    const auto writes = link.writes();
    ASSERT_EQ(writes.size(), 65536u);
    // The list is zero-based: entry 65534 is request 65535 and carries that number, and the next
    // one carries 1. Number 0 is skipped on the wrap.
    EXPECT_EQ(parse_request(writes[65534].bytes).seq, 65535);
    EXPECT_EQ(parse_request(writes[65535].bytes).seq, 1);
}

TEST_F(DeviceRequest, OversizePayloadIsRefusedUnsentButUsesUpItsNumber) {
    // The limit is 65536 bytes, and one more is refused before anything is written. The refusal
    // still consumes number 1, so the next request is number 2.
    const auto refused = device.request(0, cmd::OTA_DATA, Bytes(65537), 1000);
    EXPECT_EQ(refused.error(), LinkError::failed("payload too large"));
    EXPECT_EQ(link.write_count(), 0u);
    EXPECT_TRUE(link.read_requests().empty());

    link.set_responder(test::answer_all());
    const auto largest = device.request(0, cmd::OTA_DATA, Bytes(65536, 0xAB), 1000);
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(largest->seq, 2);
    const auto sent = parse_request(link.writes().at(0).bytes);
    ASSERT_TRUE(sent.valid);
    EXPECT_EQ(sent.payload.size(), 65536u);
}

// All rows run on one device in turn: none of these outcomes may stick to the link.
TEST_F(DeviceRequest, ReplyPayloadDecidesTheOutcome) {
    struct Case {
        const char* name;
        Bytes payload;
        std::uint8_t channel;
        std::uint8_t cmd;
        std::optional<Bytes> body;
        std::optional<LinkError> error;
    };
    // A reply needs four leading bytes: a status and three that are ignored. A shorter payload is
    // a truncated response, a status other than 0 becomes the error, and otherwise the rest is the
    // body, possibly empty. Replies are matched by sequence number alone, so the row answering
    // with channel 9 and command 0x77 still succeeds.
    const Case cases[] = {
        {"status 7", {7, 0, 0, 0, 9}, 2, cmd::GET_CONFIG, {}, LinkError::device_status(7)},
        {"status 0x83", {0x83, 0, 0, 0}, 2, cmd::GET_CONFIG, {}, LinkError::device_status(0x83)},
        {"status only", {0, 0, 0, 0}, 2, cmd::GET_CONFIG, Bytes{}, {}},
        {"reserved bytes skipped", {0, 9, 9, 9, 1, 2, 3}, 2, cmd::GET_CONFIG, Bytes{1, 2, 3}, {}},
        {"3 bytes", {0, 0, 0}, 2, cmd::GET_CONFIG, {}, LinkError::failed("truncated response")},
        {"empty", {}, 2, cmd::GET_CONFIG, {}, LinkError::failed("truncated response")},
        {"other channel and cmd", {0, 0, 0, 0, 5}, 9, 0x77, Bytes{5}, {}},
        {"after all that", {0, 0, 0, 0, 6}, 2, cmd::GET_CONFIG, Bytes{6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the row by reference, which is fine because the next row installs a new responder
        // before it sends.
        link.set_responder([&c](const Bytes& written, MemoryTransport& self) {
            self.push(
                test::raw_reply_frame(parse_request(written).seq, c.payload, c.channel, c.cmd));
        });
        const auto r = device.request(2, cmd::GET_CONFIG, {}, 1000);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.ok()) << ::testing::PrintToString(r.error());
            EXPECT_EQ(r->body, *c.body);
            EXPECT_EQ(r->seq, device.last_seq());
        }
        EXPECT_FALSE(device.link_error().has_value());
    }
}

TEST_F(DeviceRequest, StaleReplyIsIgnoredAndTheWaitGoesOn) {
    // Uses up number 1 with no reply. The next request is number 2, so the reply numbered seq - 1
    // below looks like a late answer to this one.
    EXPECT_EQ(device.request(0, cmd::PING, {}, 0).error(), LinkError::timeout());
    link.set_responder([](const Bytes& written, MemoryTransport& self) {
        const auto seq = parse_request(written).seq;
        self.push(reply_frame(static_cast<std::uint16_t>(seq - 1), 0, {0xEE}));
        self.push(reply_frame(seq, 0, {0x01}));
    });
    const auto r = device.request(0, cmd::GET_STATUS, {}, 2000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->body, Bytes{0x01});
}

TEST_F(DeviceRequest, EventsBeforeAndBehindTheReplyAreFiled) {
    link.set_responder([](const Bytes& written, MemoryTransport& self) {
        const auto seq = parse_request(written).seq;
        self.push(test::event_frame(event::RX_MSG, 1, {1}));
        // Behind the deciding reply: an event, a second reply with the same number, a TX_DONE.
        self.push(
            test::concat({test::event_frame(event::RX_MSG, 1, {2}), reply_frame(seq, 0, {0x42}),
                          test::event_frame(event::RX_MSG, 1, {3}), reply_frame(seq, 0, {0x43}),
                          test::event_frame(event::TX_DONE, 1, {5, 0, 0, 0})}));
    });
    const auto r = device.request(0, cmd::GET_STATUS, {}, 2000);
    ASSERT_TRUE(r.ok());
    // The first matching reply decides the result, and the second one with 0x43 is discarded.
    EXPECT_EQ(r->body, Bytes{0x42});

    // Message {3} and the TX_DONE sat behind the reply in the same chunk. They must be filed
    // although the request already had its answer.
    const auto batch = device.read_messages(1, 0, 10);
    ASSERT_EQ(batch.messages.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(batch.messages[i].frame.payload, Bytes{static_cast<std::uint8_t>(i + 1)});
    const auto done = device.wait_tx_done(1, 5, Device::Clock::now());
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value(), 0);
}

TEST_F(DeviceRequest, ReplyTricklingInByteByByteAfterNoise) {
    link.set_responder([](const Bytes& written, MemoryTransport& self) {
        // The decoder has to skip these bytes and then build the frame over many one-byte reads.
        self.push(Bytes{0x00, 'V', 0x13});
        self.push_each_byte(reply_frame(parse_request(written).seq, 0, {7, 8}));
    });
    const auto r = device.request(0, cmd::GET_STATUS, {}, 2000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->body, (Bytes{7, 8}));
}

TEST_F(DeviceRequest, ZeroTimeoutWritesAndTimesOutWithoutReading) {
    link.set_responder(test::answer_all());
    // An answer is already waiting on the link, yet the call times out because a timeout of 0
    // leaves no time for a read.
    EXPECT_EQ(device.request(0, cmd::PING, {}, 0).error(), LinkError::timeout());
    EXPECT_EQ(link.write_count(), 1u);
    EXPECT_TRUE(link.read_requests().empty());
}

TEST_F(DeviceRequest, SilentLinkTimesOutReadingInSlicesOfAtMost50Ms) {
    const auto start = Device::Clock::now();
    EXPECT_EQ(device.request(0, cmd::PING, {}, 200).error(), LinkError::timeout());
    const auto elapsed = Device::Clock::now() - start;
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 2000ms);
    const auto reads = link.read_requests();
    // Filling 200 ms with slices of at most 50 ms takes at least four reads.
    EXPECT_GE(reads.size(), 4u);
    for (const auto ms : reads) EXPECT_LE(ms, 50u);
}

TEST_F(DeviceRequest, ReadFailureIsKeptAndLaterCallsFailAtOnceUnsent) {
    const std::string text = "the device closed the connection";
    link.fail_next_read(text);
    EXPECT_EQ(device.request(0, cmd::PING, {}, 1000).error(), LinkError::failed(text));
    ASSERT_TRUE(device.link_error().has_value());
    EXPECT_EQ(*device.link_error(), LinkError::failed(text));

    link.set_responder(test::answer_all());
    const auto seq = device.last_seq();
    // The kept failure is returned before a number is taken or a frame written, unlike the
    // oversize refusal, which does use up its number. read_messages and wait_tx_done return the
    // same failure.
    EXPECT_EQ(device.request(0, cmd::PING, {}, 1000).error(), LinkError::failed(text));
    EXPECT_EQ(link.write_count(), 1u);
    EXPECT_EQ(device.last_seq(), seq);

    const auto batch = device.read_messages(1, 1000, 10);
    ASSERT_TRUE(batch.error.has_value());
    EXPECT_EQ(*batch.error, LinkError::failed(text));
    const auto waited = device.wait_tx_done(1, 1, Device::Clock::now() + 1s);
    EXPECT_EQ(waited.error(), LinkError::failed(text));
}

TEST_F(DeviceRequest, WriteFailureIsNotKept) {
    link.fail_next_write("write failed: broken pipe");
    EXPECT_EQ(device.request(0, cmd::PING, {}, 1000).error(),
              LinkError::failed("write failed: broken pipe"));
    EXPECT_FALSE(device.link_error().has_value());

    link.set_responder(test::answer_all());
    const auto r = device.request(0, cmd::PING, {}, 1000);
    ASSERT_TRUE(r.ok());
    // The failed write used number 1, and the link stays usable for number 2.
    EXPECT_EQ(r->seq, 2);
}

TEST_F(DeviceRequest, ClosedFromAnotherThreadEndsTheWait) {
    Device::Clock::time_point set_at;
    std::thread closer([&] {
        // Waits for the write so that the flag is set while the request is waiting for its reply,
        // not before it starts.
        link.wait_for_writes(1, 5s);
        std::this_thread::sleep_for(30ms);
        set_at = Device::Clock::now();
        device.closed_flag()->store(true);
    });
    const auto start = Device::Clock::now();
    const auto r = device.request(0, cmd::PING, {}, 10000);
    const auto end = Device::Clock::now();
    closer.join();
    EXPECT_EQ(r.error(), LinkError::closed());
    // About one slice after the flag; the margin is for loaded machines.
    EXPECT_LT(end - set_at, 1000ms);
    EXPECT_LT(end - start, 5000ms);
}

TEST_F(DeviceRequest, ClosedDeviceSendsNothing) {
    device.closed_flag()->store(true);
    EXPECT_EQ(device.request(0, cmd::PING, {}, 1000).error(), LinkError::closed());
    EXPECT_EQ(link.write_count(), 0u);
    EXPECT_TRUE(link.read_requests().empty());
}

TEST_F(DeviceRequest, DrainEmptiesTheDecoderAndKeepsNoError) {
    // A header announcing 1000 payload bytes would swallow the next reply if it stayed.
    Bytes half = reply_frame(1, 0, Bytes(996, 0x55));
    half.resize(100);
    link.push(half);
    EXPECT_EQ(device.request(0, cmd::PING, {}, 60).error(), LinkError::timeout());
    ASSERT_EQ(device.decoder().buffered(), 100u);

    // A read failure ends the drain without being kept.
    link.push(Bytes{1, 2, 3});
    link.fail_next_read("gone for a moment");
    const auto before = link.read_requests().size();
    device.drain_link(20, 120);
    EXPECT_EQ(device.decoder().buffered(), 0u);
    EXPECT_FALSE(device.link_error().has_value());
    // The first read returns the three pushed bytes and the second fails, which ends the drain
    // well before its 120 ms limit.
    EXPECT_EQ(link.read_requests().size() - before, 2u);

    link.set_responder(test::answer_all({0x99}));
    const auto r = device.request(0, cmd::PING, {}, 500);
    ASSERT_TRUE(r.ok()) << ::testing::PrintToString(r.error());
    EXPECT_EQ(r->body, Bytes{0x99});
}

TEST_F(DeviceRequest, DrainEndsAtTheFirstQuietSlice) {
    link.push(Bytes{1, 2, 3});
    const auto start = Device::Clock::now();
    device.drain_link(20, 5000);
    EXPECT_LT(Device::Clock::now() - start, 2500ms);
    // The first slice brings the three bytes and the second brings nothing, which ends the drain
    // although 5 s were allowed.
    EXPECT_EQ(link.read_requests(), (std::vector<std::uint32_t>{20, 20}));
    EXPECT_FALSE(device.link_error().has_value());
}

}  // namespace
}  // namespace vornek
