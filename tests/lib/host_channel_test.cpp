// PassThruConnect, PassThruDisconnect, PassThruReadMsgs and PassThruWriteMsgs through a
// loaded copy of the library, checking what the simulated unit received.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/bytes.hpp"
#include "protocol/codes.hpp"
#include "tests/lib/host_units.hpp"

namespace vornek::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Response;
using sim::SimEvent;

// Drives the exported calls the way a host application would and compares status, count and error
// text with the requests the unit recorded. A test opens a device on a simulated unit over TCP or
// a pseudo-terminal, then scripts the replies: push answers one request, on installs a standing
// answer. Received messages and bus reports reach the driver through deliver, which returns once
// they are queued, so a read with Timeout 0 can find them. Host ChannelIDs and the unit's channel
// numbers are separate; events and recorded requests use the unit's.
Bytes le32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

// Files the events in the driver's queues: they ride behind the reply of one harmless
// request, and a second request makes sure every byte before its reply was read.
void deliver(const OpenedDevice& dev, sim::SimUnit& unit, unsigned long channel_id,
             const std::vector<SimEvent>& events) {
    Response r = Response::ok();
    for (const auto& e : events) r = r.event_after(e);
    // The pushed reply serves the first of the two ioctls, and the second takes the standing
    // answer. With an empty event list the pair still works as a barrier for bytes the unit sent
    // earlier, which the stream_rx step relies on.
    unit.push(cmd::CLEAR_TX_BUFFER, r);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(dev->ioctl(channel_id, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
}

// On a CAN channel, bit 0x0001 of seq_flags makes the driver report a 29-bit identifier even when
// the value would fit into 11 bits.
SimEvent rx(std::uint8_t channel, Bytes payload, std::uint16_t seq_flags = 0) {
    return {channel, event::RX_MSG, seq_flags, std::move(payload)};
}

TEST(HostConnect, SendsProtocolFlagsAndBaudAndNumbersChannelsFromOne) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    unsigned long ch = 0;
    ASSERT_EQ(dev->connect(dev.id, CAN, 0x900, 500000, &ch), STATUS_NOERROR);
    EXPECT_EQ(ch, 1u);
    const auto sent = u.unit.requests_for(cmd::CONNECT);
    ASSERT_EQ(sent.size(), 1u);
    // CONNECT goes out on channel 0, since the unit has yet to hand out a number for the new
    // channel.
    EXPECT_EQ(sent[0].channel, 0);
    // Three little-endian 32-bit words, 12 bytes in all. The baud rate 500000 is 0x0007A120 and
    // travels as 20 A1 07 00.
    EXPECT_EQ(sent[0].payload, le32s({5, 0x900, 500000}));
    EXPECT_EQ(dev.connect(ISO15765), 2u);
}

TEST(HostConnect, RefusalsAndTheirOrder) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    unsigned long ch = 0;
    EXPECT_EQ(dev->connect(dev.id, CAN, 0, 500000, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(dev.lib->last_error(), "pChannelID is null");
    // Both the protocol and the DeviceID are wrong here, so the status returned shows which check
    // runs first.
    EXPECT_EQ(dev->connect(dev.id + 5, 7, 0, 500000, &ch), ERR_INVALID_PROTOCOL_ID)
        << "the protocol is checked before the DeviceID";
    EXPECT_EQ(dev.lib->last_error(), "protocol 7 is not supported");
    EXPECT_EQ(dev->connect(dev.id + 5, CAN, 0, 500000, &ch), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(dev.lib->last_error(), "unknown device handle");
    // The refusals so far were decided in the library, without any traffic.
    EXPECT_TRUE(u.unit.requests_for(cmd::CONNECT).empty());

    // A successful reply with an empty body carries no channel number, so the connect has to fail
    // instead of registering a channel with a made-up one.
    u.unit.push(cmd::CONNECT, Response::ok());
    EXPECT_EQ(dev->connect(dev.id, CAN, 0, 500000, &ch), ERR_FAILED);
    EXPECT_EQ(dev.lib->last_error(), "device did not return a channel");
    // Over TCP, status 0x01 to a CONNECT gets a text of its own that tells the user what to do;
    // the status itself is passed on as usual.
    u.unit.push(cmd::CONNECT, Response::status(0x01));
    EXPECT_EQ(dev->connect(dev.id, CAN, 0, 500000, &ch), ERR_NOT_SUPPORTED);
    EXPECT_EQ(dev.lib->last_error(), cut79("device in USB-only mode: connect it by USB, open the "
                                           "VORNEK configuration app"));
}

// The same reply as over TCP, but a device reached over serial gets the general text, as the
// advice to change to USB would not fit there.
TEST(HostConnect, UsbOnlyStatusOverSerialIsAPlainDeviceStatus) {
    sim::SimUnit unit;
    sim::install_default_answers(unit);
    ASSERT_TRUE(unit.open_pty().ok());
    OpenedDevice dev(unit, unit.pty_path());
    unit.push(cmd::CONNECT, Response::status(0x01));
    unsigned long ch = 0;
    EXPECT_EQ(dev->connect(dev.id, CAN, 0, 500000, &ch), ERR_NOT_SUPPORTED);
    EXPECT_EQ(dev.lib->last_error(), "device returned status 0x01");
}

TEST(HostConnect, CloseFromAnotherThreadEndsAWaitingCall) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long first = dev.connect(CAN);
    // The delay is three times the limit checked below, so a call that merely waited for the reply
    // would fail the test.
    u.unit.push(cmd::CONNECT, Response::ok({2}).with_delay(3000ms));

    unsigned long st = 0;
    std::string text;
    Clock::time_point returned;
    std::thread waiting([&] {
        unsigned long ch = 0;
        st = dev->connect(dev.id, CAN, 0, 500000, &ch);
        returned = Clock::now();
        // The error text is per thread, so it has to be read on the thread that made the call. The
        // main thread would see its own slot.
        text = dev.lib->last_error();
    });
    // If the close came before the connect had reached the unit, the connect could fail as an
    // unknown device instead of being cut off in flight.
    ASSERT_TRUE(u.unit.wait_requests(2, 2000ms));  // the second CONNECT is out
    const auto closing = Clock::now();
    EXPECT_EQ(dev->close(dev.id), STATUS_NOERROR);
    waiting.join();
    EXPECT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(text, "the device was closed while this call was in flight");
    EXPECT_LT(returned - closing, 1000ms) << "ended by the close, not by the 3 s reply";

    // Closing the device also took away the channel opened before, so its id no longer resolves.
    unsigned long n = 1;
    PASSTHRU_MSG msg{};
    EXPECT_EQ(dev->read_msgs(first, &msg, &n, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(dev.lib->last_error(), "unknown channel handle");
}

// Unlike a waiting connect, a read cut off by the close does not report a lost device: it ends
// like a read that found nothing, with n set to 0.
TEST(HostReadMsgs, CloseFromAnotherThreadEndsAWaitWithWhatIsQueued) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long ch = dev.connect(CAN);
    unsigned long st = 0, n = 1;
    std::string text;
    PASSTHRU_MSG msg{};
    std::thread waiting([&] {
        st = dev->read_msgs(ch, &msg, &n, 5000);
        text = dev.lib->last_error();
    });
    // Gives the reader time to start waiting. A read that began after the close would find no
    // channel and return ERR_INVALID_CHANNEL_ID instead.
    std::this_thread::sleep_for(100ms);
    const auto closing = Clock::now();
    EXPECT_EQ(dev->close(dev.id), STATUS_NOERROR);
    waiting.join();
    EXPECT_LT(Clock::now() - closing, 2000ms) << "ended by the close, not by the 5 s Timeout";
    EXPECT_EQ(st, ERR_BUFFER_EMPTY);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(text, "no messages available");
}

TEST(HostConnect, ANewChannelStartsEmptyWhenTheUnitReusesItsNumber) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long first = dev.connect(CAN);  // device channel 1
    // Messages for device channel 2 before any channel has that number.
    deliver(dev, u.unit, first, {rx(2, {0, 0, 7, 0xE8, 1}), rx(2, {0, 0, 7, 0xE8, 2})});
    // This connect gets device channel 2, for which two messages are already on file. They belong
    // to an earlier use of the number, so connecting has to discard them.
    const unsigned long second = dev.connect(CAN);
    ASSERT_EQ(u.unit.requests_for(cmd::CONNECT).size(), 2u);
    PASSTHRU_MSG msg{};
    unsigned long n = 1;
    // Timeout 0 looks only at what is queued. A leftover message would come back here as
    // STATUS_NOERROR with n at 1.
    EXPECT_EQ(dev->read_msgs(second, &msg, &n, 0), ERR_BUFFER_EMPTY);
}

TEST(HostDisconnect, ForgetsTheChannelOnlyWhenTheUnitAnswers) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long ch = dev.connect(CAN);
    // The unit stays silent for one DISCONNECT. The host must be able to try again, so the channel
    // may be forgotten only after an answer.
    u.unit.push(cmd::DISCONNECT, Response::none());
    EXPECT_EQ(dev->disconnect(ch), ERR_TIMEOUT);
    EXPECT_EQ(dev.lib->last_error(), "the device did not respond");
    EXPECT_EQ(dev->disconnect(ch), STATUS_NOERROR) << "the ChannelID stayed valid";
    const auto sent = u.unit.requests_for(cmd::DISCONNECT);
    ASSERT_EQ(sent.size(), 2u);
    // The retry still names device channel 1, so the failed attempt did not lose the mapping
    // either.
    EXPECT_EQ(sent[1].channel, 1);
    EXPECT_TRUE(sent[1].payload.empty());
    EXPECT_EQ(dev->disconnect(ch), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(dev->disconnect(dev.id), ERR_INVALID_CHANNEL_ID) << "a DeviceID is no ChannelID";
}

TEST(HostReadMsgs, ArgumentChecksComeBeforeTheLookup) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    PASSTHRU_MSG msg{};
    unsigned long n = 0;
    // Channel 77 does not exist, yet asking for zero messages succeeds, because the count is
    // looked at before the channel.
    EXPECT_EQ(dev->read_msgs(77, &msg, &n, 100), STATUS_NOERROR);
    // The null check comes before the zero count, so a null pMsg is refused even when nothing is
    // asked for.
    EXPECT_EQ(dev->read_msgs(77, nullptr, &n, 100), ERR_NULL_PARAMETER);
    EXPECT_EQ(dev.lib->last_error(), "pMsg or pNumMsgs is null");
    EXPECT_EQ(dev->read_msgs(77, &msg, nullptr, 100), ERR_NULL_PARAMETER);
    n = 1;
    EXPECT_EQ(dev->read_msgs(77, &msg, &n, 100), ERR_INVALID_CHANNEL_ID);
    // A failed lookup still writes the count, so the host does not take its own 1 for a message
    // received.
    EXPECT_EQ(n, 0u);
}

// Events for three channels arrive mixed, and each channel must return its own in the order they
// came. CAN_29BIT_ID is set on a CAN channel for one of three reasons: the identifier needs more
// than 11 bits, the event is flagged, or the channel was opened with 0x100.
TEST(HostReadMsgs, FillsRecordsWithRxStatusPerChannel) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long can = dev.connect(CAN);           // device channel 1
    const unsigned long can29 = dev.connect(CAN, 0x100);  // 2: 29-bit only
    const unsigned long kline = dev.connect(ISO9141);     // 3
    const Bytes id11{0x00, 0x00, 0x07, 0xE8, 0x02, 0x01, 0x00};
    const Bytes id29{0x18, 0xDA, 0xF1, 0x10, 0x03};
    deliver(dev, u.unit, can,
            {rx(1, id11), rx(1, id29), rx(1, id11, 0x0001), rx(2, id11), rx(3, id29),
             rx(3, Bytes{}, 0x0002)});

    struct Case {
        unsigned long channel_id;
        unsigned long protocol;
        std::vector<std::pair<Bytes, unsigned long>> records;  // data, RxStatus
    };
    // On the first channel 0x7E8 fits into 11 bits and gives 0, 0x18DAF110 does not fit and gets
    // the flag, and the third record is 0x7E8 again but flagged by the unit. The K-line channel
    // gets no such flag, and its empty message still produces a record.
    const Case cases[] = {
        {can, CAN, {{id11, 0}, {id29, CAN_29BIT_ID}, {id11, CAN_29BIT_ID}}},
        {can29, CAN, {{id11, CAN_29BIT_ID}}},
        {kline, ISO9141, {{id29, 0}, {Bytes{}, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel_id);
        std::vector<PASSTHRU_MSG> out(10);
        // The pattern makes missing writes visible. In the zeroed vector, a Data area that was
        // never cleared would look the same as one that was.
        std::memset(out.data(), 0xAB, out.size() * sizeof(PASSTHRU_MSG));
        // Ten are asked for and at most three are queued, so the call must return what is there
        // instead of using up its Timeout to fill the array.
        unsigned long n = 10;
        const auto start = Clock::now();
        ASSERT_EQ(dev->read_msgs(c.channel_id, out.data(), &n, 2000), STATUS_NOERROR)
            << dev.lib->last_error();
        EXPECT_LT(Clock::now() - start, 1000ms) << "queued messages come back at once";
        ASSERT_EQ(n, c.records.size());
        for (std::size_t i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = out[i];
            const auto& [data, status] = c.records[i];
            EXPECT_EQ(m.ProtocolID, c.protocol);
            EXPECT_EQ(m.RxStatus, status) << i;
            EXPECT_EQ(m.TxFlags, 0u);
            EXPECT_NE(m.Timestamp, 0u);
            EXPECT_EQ(m.DataSize, data.size());
            EXPECT_EQ(m.ExtraDataIndex, data.size());
            EXPECT_EQ(Bytes(m.Data, m.Data + m.DataSize), data);
            // The first byte behind the data would still be 0xAB if the driver copied only the
            // payload.
            EXPECT_EQ(m.Data[m.DataSize], 0) << "the rest of Data is zeroed";
        }
        // Builds the pattern in the width of unsigned long, so the comparison holds whether the
        // type has 4 or 8 bytes.
        unsigned long untouched = 0;
        std::memset(&untouched, 0xAB, sizeof untouched);
        EXPECT_EQ(out[n].ProtocolID, untouched) << "no record beyond n";
    }
}

// The steps share one channel and build on each other. Each leaves the queue empty and its loss
// reported, so the next step's status and count come from its own events.
TEST(HostReadMsgs, LossesEmptyQueuesAndLinkFailures) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long ch = dev.connect(CAN);
    // Room for more than the 512 messages a queue keeps, so that the queue and not this array sets
    // the limit further down.
    std::vector<PASSTHRU_MSG> out(600);
    unsigned long n = 0;

    // Too long for a record: dropped, the next message takes its place.
    deliver(dev, u.unit, ch, {rx(1, Bytes(4200, 0x11)), rx(1, Bytes(8, 0x22))});
    n = 10;
    // A record holds 4128 data bytes, so the 4200-byte message is dropped. The loss decides the
    // status although one message was delivered, so the host has to look at n as well as the
    // status.
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0].DataSize, 8u);
    EXPECT_EQ(dev.lib->last_error(), "messages were lost before they could be delivered");

    // The loss was reported by the read before, so the same channel now just counts as empty.
    n = 1;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(dev.lib->last_error(), "no messages available");
    // The first byte names the condition and the next two carry the error counters, 16 for
    // transmit and 32 for receive. A bus fault alone only extends the text; the status stays
    // ERR_BUFFER_EMPTY.
    deliver(dev, u.unit, ch, {{1, event::BUS_STATUS, 0, {0x01, 16, 32, 0x00}}});
    n = 1;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(dev.lib->last_error(),
              cut79("no messages available - the device reported CAN bus-off (transmit "
                    "errors 16, receive errors 32)"));

    // A loss the unit reports is handed out once, even with nothing to read.
    deliver(dev, u.unit, ch, {{1, event::BUS_STATUS, 0, {0x04, 7, 0, 0x00}}});
    n = 1;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dev.lib->last_error(),
              "device dropped 7 receive message(s): host not draining, or link too slow");
    n = 1;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_EMPTY);

    // An unread queue keeps the newest 512 and says why the rest went.
    ASSERT_TRUE(u.unit.stream_rx(1, 513, Bytes{0, 0, 7, 0xE8, 1}).ok());
    // No new events: the two round trips only make sure the 513 streamed messages have been taken
    // in before the read.
    deliver(dev, u.unit, ch, {});
    n = 600;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 0), ERR_BUFFER_OVERFLOW);
    // 513 arrived and 512 are kept, so the oldest one is gone, and that single loss is enough for
    // ERR_BUFFER_OVERFLOW.
    EXPECT_EQ(n, 512u);
    EXPECT_EQ(dev.lib->last_error(),
              "messages lost before they could be delivered: channel not read in time");

    // A broken link still hands out what was queued before it is reported.
    deliver(dev, u.unit, ch, {rx(1, Bytes{0, 0, 7, 0xE8, 3})});
    // Dropped only after deliver has returned, so the message is already in the queue and cannot
    // be lost with the connection.
    u.unit.drop_client();
    // Two are asked for but one is queued. The lost link ends the wait for the second, and the
    // call succeeds with n at 1; the failure is left for the next read.
    n = 2;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 500), STATUS_NOERROR) << dev.lib->last_error();
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0].Data[4], 3);
    n = 1;
    EXPECT_EQ(dev->read_msgs(ch, out.data(), &n, 500), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(dev.lib->last_error(), "link error: the device closed the connection");
}

// Messages are checked one by one as their turn comes, not all up front. Good messages ahead of a
// bad one have therefore been sent, and n tells the host how many.
TEST(HostWriteMsgs, ChecksEachMessageAndSendsNothingForAFailedOne) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long ch = dev.connect(CAN);
    struct Case {
        const char* what;
        std::vector<PASSTHRU_MSG> msgs;
        unsigned long status;
        unsigned long written;
        std::string text;
    };
    PASSTHRU_MSG oversize = make_msg(CAN, {0, 0, 7, 0xDF});
    // Set by hand to more than Data can hold. It has to be refused before the payload is copied,
    // or the copy would run past the end of the record.
    oversize.DataSize = 5000;
    const PASSTHRU_MSG ok = make_msg(CAN, {0, 0, 7, 0xDF, 2, 1, 0});
    // A CAN message is 4 identifier bytes plus up to 8 data bytes, hence the range 4 to 12. The
    // cases take the values just outside it, 3 and 13.
    const Case cases[] = {
        {"13 bytes on CAN",
         {make_msg(CAN, Bytes(13, 1))},
         ERR_INVALID_MSG,
         0,
         "message 0: DataSize 13 is outside 4..=12 for protocol 5"},
        {"3 bytes on CAN",
         {ok, make_msg(CAN, Bytes(3, 1))},
         ERR_INVALID_MSG,
         1,
         "message 1: DataSize 3 is outside 4..=12 for protocol 5"},
        {"oversize",
         {oversize},
         ERR_INVALID_MSG,
         0,
         "message 0 declares DataSize 5000 but PASSTHRU_MSG.Data holds 4128"},
        {"wrong protocol",
         {ok, ok, make_msg(ISO15765, Bytes(8, 1))},
         ERR_MSG_PROTOCOL_ID,
         2,
         "message 2 is protocol 6 on a protocol 5 channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case counts its own WRITE_MSG requests, so those of the case before have to go.
        u.unit.clear_requests();
        auto msgs = c.msgs;
        unsigned long n = static_cast<unsigned long>(msgs.size());
        EXPECT_EQ(dev->write_msgs(ch, msgs.data(), &n, 1000), c.status);
        EXPECT_EQ(n, c.written);
        EXPECT_EQ(dev.lib->last_error(), c.text);
        // The requests seen by the unit equal the count reported, so the rejected message itself
        // never left the library.
        EXPECT_EQ(u.unit.requests_for(cmd::WRITE_MSG).size(), c.written);
    }
    unsigned long n = 1;
    EXPECT_EQ(dev->write_msgs(ch, nullptr, &n, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(dev->write_msgs(ch, const_cast<PASSTHRU_MSG*>(&ok), nullptr, 0), ERR_NULL_PARAMETER);
    // The order of the checks, shown with an unknown channel: a null pointer is refused even for
    // zero messages, and zero messages succeed before the channel is looked up.
    n = 0;
    EXPECT_EQ(dev->write_msgs(999, nullptr, &n, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(dev->write_msgs(999, const_cast<PASSTHRU_MSG*>(&ok), &n, 0), STATUS_NOERROR);
}

TEST(HostWriteMsgs, PayloadAndConfirmations) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long kline = dev.connect(ISO9141);
    // No length minimum applies on this protocol, so a message without data is sent, unlike on
    // CAN.
    PASSTHRU_MSG empty = make_msg(ISO9141, {}, 0x40);
    unsigned long n = 1;
    ASSERT_EQ(dev->write_msgs(kline, &empty, &n, 1000), STATUS_NOERROR) << dev.lib->last_error();
    const auto sent = u.unit.requests_for(cmd::WRITE_MSG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 1);
    // The payload starts with TxFlags and a second 32-bit word, here 0. The message data would
    // follow, so an empty message makes 8 bytes.
    EXPECT_EQ(sent[0].payload, le32s({0x40, 0}));

    const unsigned long can = dev.connect(CAN);
    std::vector<PASSTHRU_MSG> three(3, make_msg(CAN, {0, 0, 7, 0xDF, 9}));
    u.unit.on(cmd::WRITE_MSG, Response::ok({0}));  // queued, never confirmed
    n = 3;
    const auto start = Clock::now();
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 0), STATUS_NOERROR);
    EXPECT_EQ(n, 3u) << "Timeout 0 waits for no confirmation";
    EXPECT_LT(Clock::now() - start, 1000ms);

    // The confirmation repeats the sequence number of its request, which ties it to the write it
    // belongs to. It follows the reply that only says the message was queued.
    u.unit.on(cmd::WRITE_MSG, [](const Frame& req) {
        return Response::ok({0}).event_after(
            {req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, 9)});
    });
    n = 3;
    // Being queued does not count as written: the first message was accepted but its TX_DONE
    // carries status 0x09, so n is 0 and the status is passed on as ERR_TIMEOUT.
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 1000), ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dev.lib->last_error(), cut79("message 0 was not transmitted: the ECU never sent "
                                           "flow control (device status 0x09)"));

    // While a bus fault is newer than the channel's last message, failures name it.
    deliver(dev, u.unit, can, {{2, event::BUS_STATUS, 0, {0x02, 128, 5, 0x00}}});
    // The fault was delivered on device channel 2, the number of the CAN channel here, so it is
    // added to the text of this refused write.
    u.unit.on(cmd::WRITE_MSG, Response::status(0x07));
    n = 1;
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 1000), ERR_FAILED);
    EXPECT_EQ(dev.lib->last_error(), cut79("device returned status 0x07 - the device reported "
                                           "CAN error-passive (transmit errors 128, receive "
                                           "errors 5)"));
    // One received message makes the fault old news, and the same refusal now gets the plain text.
    deliver(dev, u.unit, can, {rx(2, {0, 0, 7, 0xE8, 1})});
    n = 1;
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 1000), ERR_FAILED);
    EXPECT_EQ(dev.lib->last_error(), "device returned status 0x07");

    // The same unconfirmed reply that succeeded with Timeout 0 now fails, since a Timeout above 0
    // asks the call to wait for the transmission.
    u.unit.on(cmd::WRITE_MSG, Response::ok({0}));
    n = 1;
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 100), ERR_TIMEOUT);
    EXPECT_EQ(dev.lib->last_error(), cut79("message 0 was accepted by the device but had not "
                                           "been transmitted when the 100 ms Timeout expired"));
}

// A transmission the unit gives up is passed on as its status (ERR_FAILED above 0x1A) for
// the message it names; what went out before it is counted.
TEST(HostWriteMsgs, GivenUpTransmissionsAndTheirStatus) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long can = dev.connect(CAN);
    struct Case {
        std::uint8_t first, second;  // TX_DONE statuses of the two messages
        unsigned long status;
        unsigned long written;
    };
    // In the first case message 0 goes out and message 1 fails with 0x05, so one is counted. In
    // the others message 0 fails, and the second status is a filler that is never sent. 0x1A and
    // 0x1B lie on the two sides of the mapping's edge.
    const Case cases[] = {
        {0x00, 0x05, 0x05, 1},
        {0x1A, 0x00, ERR_INVALID_DEVICE_ID, 0},
        {0x1B, 0x00, ERR_FAILED, 0},
        {0x80, 0x00, ERR_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "status 0x" << std::hex << int{c.first} << " then 0x" << int{c.second});
        // The handler stays installed in the unit after this pass of the loop ends, so it shares
        // the counter instead of holding a reference to a local.
        auto sent = std::make_shared<std::atomic<int>>(0);
        u.unit.on(cmd::WRITE_MSG, [c, sent](const Frame& req) {
            const std::uint8_t s = (*sent)++ == 0 ? c.first : c.second;
            return Response::ok({0}).event_after(
                {req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, s)});
        });
        std::vector<PASSTHRU_MSG> two(2, make_msg(CAN, {0, 0, 7, 0xDF, 9}));
        unsigned long n = 2;
        EXPECT_EQ(dev->write_msgs(can, two.data(), &n, 1000), c.status);
        EXPECT_EQ(n, c.written);
        EXPECT_EQ(dev.lib->last_error(),
                  cut79(fmt::format("message {} was not transmitted: the device gave the "
                                    "transmission up (device status 0x{:02X})",
                                    c.written, c.written == 0 ? c.first : c.second)));
        EXPECT_EQ(sent->load(), static_cast<int>(c.written) + 1) << "nothing after the failure";
    }
}

// A confirmation that comes after the Timeout leaves no time for the next message.
TEST(HostWriteMsgs, NoTimeLeftStopsBeforeTheNextMessage) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long can = dev.connect(CAN);
    // The reply takes 300 ms against a Timeout of 100 ms. It is still accepted, because the link's
    // minimum reply time is longer, and the confirmation comes right behind it.
    u.unit.on(cmd::WRITE_MSG, [](const Frame& req) {
        return Response::ok({0}).with_delay(300ms).event_after(
            {req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, 0)});
    });
    std::vector<PASSTHRU_MSG> three(3, make_msg(CAN, {0, 0, 7, 0xDF, 9}));
    unsigned long n = 3;
    EXPECT_EQ(dev->write_msgs(can, three.data(), &n, 100), ERR_TIMEOUT);
    // Message 0 did go out and is counted, however late. The time is then used up, so message 1 is
    // not sent, and the call reports ERR_TIMEOUT with n at 1.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(dev.lib->last_error(), "1 of 3 messages were written before the timeout");
    EXPECT_EQ(u.unit.requests_for(cmd::WRITE_MSG).size(), 1u);
}

// Over TCP a WRITE_MSG gets 1500 ms to be answered whatever the Timeout; over serial 50 ms.
TEST(HostWriteMsgs, LinkMinimumTimeForTheReply) {
    TcpUnit u;
    sim::SimUnit serial;
    sim::install_default_answers(serial);
    ASSERT_TRUE(serial.open_pty().ok());
    OpenedDevice tcp_dev(u.unit, u.address);
    OpenedDevice serial_dev(serial, serial.pty_path());
    const PASSTHRU_MSG msg = make_msg(CAN, {0, 0, 7, 0xDF, 1});
    struct Case {
        const OpenedDevice* dev;
        sim::SimUnit* unit;
        unsigned long status;
    };
    // The 400 ms delay lies between the two minimums of 50 and 1500 ms, and the Timeout of 10 ms
    // is below both. The same reply is therefore in time over TCP and too late over serial.
    for (const Case& c :
         {Case{&tcp_dev, &u.unit, STATUS_NOERROR}, Case{&serial_dev, &serial, ERR_TIMEOUT}}) {
        const unsigned long ch = c.dev->connect(CAN);
        // The body is 1 here, not 0 as for a queued message. No TX_DONE follows, and the write
        // over TCP still succeeds, so this reply needs no confirmation.
        c.unit->on(cmd::WRITE_MSG, Response::ok({1}).with_delay(400ms));
        PASSTHRU_MSG m = msg;
        unsigned long n = 1;
        EXPECT_EQ((*c.dev)->write_msgs(ch, &m, &n, 10), c.status) << c.dev->lib->last_error();
    }
    // The text shows that the reply itself was missed; an accepted but unconfirmed message would
    // be described differently.
    EXPECT_EQ(serial_dev.lib->last_error(), "the device did not respond");
}

}  // namespace
}  // namespace vornek::test
