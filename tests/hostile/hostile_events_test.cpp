// Event frames of every length up to and past their layouts, and floods of messages on
// channels the host never connected.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "protocol/codes.hpp"
#include "protocol/frame.hpp"
#include "tests/hostile/hostile_driver.hpp"

namespace vornek::hostile {
namespace {

using sim::Response;
using sim::SimEvent;

constexpr std::size_t kDataSize = PASSTHRU_DATA_SIZE;

// Up to the CAN identifier and a little past it, both sides of what a PASSTHRU_MSG holds,
// and the largest payload a frame can carry.
std::vector<std::size_t> rx_lengths() {
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= 16; ++i) n.push_back(i);
    for (std::size_t i : {kDataSize - 1, kDataSize, kDataSize + 1, std::size_t{kMaxPayload}})
        n.push_back(i);
    return n;
}

TEST(HostileEvents, RxMsgOfEveryLengthIsDeliveredOrCountedAsLost) {
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    std::vector<SimEvent> events;
    for (const std::size_t n : rx_lengths()) events.push_back({1, event::RX_MSG, 0, counting(n)});
    s.deliver(unit, events);

    std::vector<PASSTHRU_MSG> out(32);
    std::memset(out.data(), 0xAB, out.size() * sizeof(PASSTHRU_MSG));
    unsigned long n = static_cast<unsigned long>(out.size());
    const auto o = guarded(*s.lib, "PassThruReadMsgs",
                           [&] { return s->read_msgs(s.channel, out.data(), &n, 0); });
    // The two that do not fit are dropped; every record filled is whole.
    EXPECT_EQ(o.status, ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(o.text, "messages were lost before they could be delivered");
    std::vector<std::size_t> fitting;
    for (const std::size_t len : rx_lengths())
        if (len <= kDataSize) fitting.push_back(len);
    ASSERT_EQ(n, fitting.size());
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("message of " + std::to_string(fitting[i]) + " bytes");
        const PASSTHRU_MSG& m = out[i];
        EXPECT_EQ(m.ProtocolID, CAN);
        ASSERT_EQ(m.DataSize, fitting[i]);
        EXPECT_EQ(m.ExtraDataIndex, fitting[i]);
        EXPECT_EQ(Bytes(m.Data, m.Data + m.DataSize), counting(fitting[i]));
        if (m.DataSize < kDataSize) {
            EXPECT_EQ(m.Data[m.DataSize], 0);
        }
        // From four bytes on, the identifier 00 01 02 03 reads as a 29-bit one.
        EXPECT_EQ(m.RxStatus, m.DataSize >= 4 ? CAN_29BIT_ID : 0u);
    }
}

// The event's payload as the unit would send it, cut to `n` bytes or padded past its
// layout with bytes the driver must not read.
Bytes sized(Bytes full, std::size_t n) {
    full.resize(n, 0xEE);
    return full;
}

struct BusStatusCase {
    const char* name;
    Bytes payload;              // the 4-byte layout
    unsigned long read_status;  // PassThruReadMsgs once it is filed
    std::string read_text;
    unsigned long fault_kind;  // the vendor bus fault query once it is filed
    std::string fault_text;
};

const BusStatusCase kBusStatus[] = {
    {"fault",
     {1, 16, 32, 0},
     ERR_BUFFER_EMPTY,
     "no messages available - the device reported CAN bus-off (transmit errors 16, receive "
     "errors 32)",
     1,
     "the device reported CAN bus-off (transmit errors 16, receive errors 32)"},
    {"dropped",
     {4, 3, 0, 0},
     ERR_BUFFER_OVERFLOW,
     "device dropped 3 receive message(s): host not draining, or link too slow",
     0,
     "no bus fault has been reported for this channel"},
    {"abandoned",
     {5, 1, 0, 0},
     ERR_BUFFER_OVERFLOW,
     "ISO 15765 receive abandoned, pair 1: consecutive frame never came (N_Cr)",
     0,
     "no bus fault has been reported for this channel"},
};

TEST(HostileEvents, BusStatusOfEveryLength) {
    const std::shared_ptr<Driver> lib = Driver::load();
    ASSERT_TRUE(lib);
    for (const BusStatusCase& c : kBusStatus) {
        for (std::size_t len = 0; len <= 8; ++len) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(len) + " bytes");
            // A device of its own each time, so nothing filed before is in the way.
            Unit unit;
            Session s(unit, CAN, lib);
            ASSERT_TRUE(s.ready());
            s.deliver(unit, {{1, event::BUS_STATUS, 0, sized(c.payload, len)}});
            const bool filed = len >= 4;

            PASSTHRU_MSG msg{};
            unsigned long n = 1;
            const auto read = guarded(*s.lib, "PassThruReadMsgs",
                                      [&] { return s->read_msgs(s.channel, &msg, &n, 0); });
            EXPECT_EQ(read.status, filed ? c.read_status : ERR_BUFFER_EMPTY);
            EXPECT_EQ(read.text, filed ? c.read_text.substr(0, 79) : "no messages available");

            unsigned long fault[4] = {9, 9, 9, 9};
            const auto query = guarded(*s.lib, "bus fault query", [&] {
                return s->ioctl(s.channel, VORNEK_READ_BUS_FAULT, nullptr, fault);
            });
            EXPECT_EQ(query.status, STATUS_NOERROR);
            const bool fault_filed = filed && c.fault_kind != 0;
            EXPECT_EQ(fault[0], fault_filed ? c.fault_kind : 0u);
            EXPECT_EQ(query.text, fault_filed ? c.fault_text.substr(0, 79)
                                              : "no bus fault has been reported for this channel");
        }
    }
}

// Event codes the driver does not know, of every length up to past the largest layout,
// are dropped: nothing is queued, lost or faulted on the channel.
TEST(HostileEvents, UnknownEventCodesAreDropped) {
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    std::vector<SimEvent> events;
    for (const std::uint8_t code :
         std::initializer_list<std::uint8_t>{0x00, 0x10, 0xE1, 0xE5, 0xE7, 0xFF})
        for (std::size_t len = 0; len <= 8; ++len)
            events.push_back({1, code, 0x0001, sized({4, 1, 0, 2}, len)});
    s.deliver(unit, events);

    PASSTHRU_MSG msg{};
    unsigned long n = 1;
    const auto read =
        guarded(*s.lib, "PassThruReadMsgs", [&] { return s->read_msgs(s.channel, &msg, &n, 0); });
    EXPECT_EQ(read.status, ERR_BUFFER_EMPTY);
    EXPECT_EQ(read.text, "no messages available");
    unsigned long fault[4] = {9, 9, 9, 9};
    EXPECT_EQ(s->ioctl(s.channel, VORNEK_READ_BUS_FAULT, nullptr, fault), STATUS_NOERROR);
    EXPECT_EQ(fault[0], 0u);
}

// A WRITE_MSG queued by the unit and a TX_DONE of `len` bytes confirming it.
sim::Handler confirm_with(std::size_t len) {
    return [len](const Frame& req) {
        return Response::ok({0}).event_after(
            {req.channel, event::TX_DONE, 0, sized(sim::tx_done_payload(req.seq, 0), len)});
    };
}

TEST(HostileEvents, TxDoneOfEveryLength) {
    // Over the serial link the confirmation wait ends 50 ms after the Timeout.
    Unit unit(Link::Pty);
    Session s(unit);
    ASSERT_TRUE(s.ready());
    for (std::size_t len = 0; len <= 7; ++len) {
        SCOPED_TRACE(std::to_string(len) + " bytes");
        unit.sim.push(cmd::WRITE_MSG, confirm_with(len));
        PASSTHRU_MSG m = make_msg(CAN, {0x00, 0x00, 0x07, 0xE0, 0x01});
        unsigned long n = 1;
        const auto o = guarded(*s.lib, "PassThruWriteMsgs",
                               [&] { return s->write_msgs(s.channel, &m, &n, 100); });
        if (len < 4) {
            EXPECT_EQ(o.status, ERR_TIMEOUT);
            EXPECT_EQ(o.text, std::string("message 0 was accepted by the device but had not been "
                                          "transmitted when the 100 ms Timeout expired")
                                  .substr(0, 79));
            EXPECT_EQ(n, 0u);
        } else {
            EXPECT_EQ(o.status, STATUS_NOERROR) << o.text;
            EXPECT_EQ(n, 1u);
        }
    }
}

// Messages on channels the host never connected fill bounded queues, however many come.
TEST(HostileEvents, FloodOnChannelsNeverConnectedKeepsMemoryBounded) {
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    const Bytes payload = counting(1000);
    constexpr std::uint8_t kChannels[] = {0, 9, 200, 255};
    constexpr std::uint64_t kPerChannel = 40000;  // 160 MB in all

    // Reads on the connected channel are what pull the flood through the driver.
    auto drain_until = [&](const std::atomic<bool>& done) {
        while (!done.load()) {
            PASSTHRU_MSG msg{};
            unsigned long n = 1;
            const auto o = guarded(*s.lib, "PassThruReadMsgs",
                                   [&] { return s->read_msgs(s.channel, &msg, &n, 100); });
            ASSERT_EQ(o.status, ERR_BUFFER_EMPTY) << o.text;
        }
    };
    // A first round settles the queues and the allocator; the second must not grow.
    std::size_t before = 0;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) before = resident_bytes();
        std::atomic<bool> done{false};
        std::thread flood([&] {
            for (const std::uint8_t ch : kChannels) {
                const auto sent = unit.sim.stream_rx(ch, round == 0 ? 600 : kPerChannel, payload);
                EXPECT_TRUE(sent.ok()) << sent.error();
            }
            done = true;
        });
        drain_until(done);
        flood.join();
        s.deliver(unit, {});  // every flooded byte is read
    }
    const std::size_t after = resident_bytes();
    const std::size_t growth = after > before ? after - before : 0;
    EXPECT_LT(growth, std::size_t{48} << 20) << "resident set grew by " << (growth >> 20) << " MiB";

    // The connected channel still gets its own messages.
    s.deliver(unit, {{1, event::RX_MSG, 0, {0x00, 0x00, 0x07, 0xE8, 0x01}}});
    PASSTHRU_MSG msg{};
    unsigned long n = 1;
    EXPECT_EQ(s->read_msgs(s.channel, &msg, &n, 0), STATUS_NOERROR) << s.last_error();
    EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace vornek::hostile

#if defined(__SANITIZE_ADDRESS__)
// Freed memory waits in ASan's quarantine (256 MB by default) and counts as resident, which
// would hide an unbounded queue behind the flood; a small quarantine keeps the RSS honest.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif
