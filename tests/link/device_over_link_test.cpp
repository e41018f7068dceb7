// Device requests against the simulated unit over the real transports: loopback TCP and a
// pseudo-terminal. The in-memory transport tests pin the algorithm; these catch what only
// real byte streams do (split frames, noise, a peer that goes away).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/device.hpp"
#include "discover/serial_link.hpp"
#include "tests/support/sim_unit.hpp"
#include "tcp/socket_addr.hpp"
#include "tcp/tcp_link.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using sim::Response;
using sim::SimEvent;
using sim::SimUnit;

// The test parameter: each test in the fixture runs once for each transport.
enum class Link { Tcp, Pty };

// Connects a real Device to a simulated unit over the transport under test. Tests script the
// unit's answers with push and then send requests through the device.
class DeviceOverLink : public ::testing::TestWithParam<Link> {
protected:
    // The unit has to listen or open its terminal first, since its port or path is needed to
    // connect. A failed ASSERT here keeps the test body from running with a null device.
    void SetUp() override {
        if (GetParam() == Link::Tcp) {
            ASSERT_TRUE(unit.listen_tcp().ok());
            auto sock = connect_tcp(SocketAddr::v4(127, 0, 0, 1, unit.port()));
            ASSERT_TRUE(sock.ok()) << sock.error();
            device = std::make_unique<Device>(std::make_unique<TcpLink>(std::move(sock).value()));
        } else {
            ASSERT_TRUE(unit.open_pty().ok());
            auto port = open_serial(unit.pty_path());
            ASSERT_TRUE(port.ok()) << port.error();
            device =
                std::make_unique<Device>(std::make_unique<SerialLink>(std::move(port).value()));
        }
        // Holds the test back until the unit has seen its client, for at most two seconds.
        ASSERT_TRUE(unit.wait_connected(2s));
    }

    LinkResult<Reply> ping(std::uint32_t timeout_ms = 1000) {
        return device->request(0, cmd::PING, {}, timeout_ms);
    }

    SimUnit unit;
    // Declared after the unit and so destroyed before it: the link is torn down while its peer
    // still exists.
    std::unique_ptr<Device> device;
};

// Three answers to the same command are disturbed in different ways, and each request must still
// get the reply carrying its own sequence number.
TEST_P(DeviceOverLink, RepliesArePairedBySequenceNumberThroughNoiseAndSplits) {
    const Bytes body{1, 2, 3, 4, 5};
    // The noise holds a 'V' that is not followed by 'K', so it looks like a frame start for one
    // byte only. The stale reply must not be taken for the answer.
    unit.push(cmd::GET_VERSION, Response::ok(body).noise_before({0x00, 'V', 0x13}).stale_first());
    unit.push(cmd::GET_VERSION, Response::ok(body).split(std::chrono::microseconds(200)));
    // The trailing 'V', 'K' is a complete frame start with no frame behind it. It may still be
    // buffered when the next reply arrives, and must not swallow that reply.
    unit.push(cmd::GET_VERSION, Response::ok(body).duplicated().noise_after({'V', 'K'}));
    for (int i = 0; i < 3; ++i) {
        auto r = device->request(0, cmd::GET_VERSION, {}, 2000);
        ASSERT_TRUE(r.ok()) << i;
        EXPECT_EQ(r->body, body);
        // Numbering starts at 1 on a new device, so round i = 0 expects sequence 1.
        EXPECT_EQ(r->seq, i + 1);
    }
    // The duplicate of the last reply is dropped; the next request gets its own answer.
    unit.push(cmd::READ_VBATT, Response::ok({0x38, 0x31, 0, 0}));
    auto v = device->request(0, cmd::READ_VBATT, {}, 1000);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->body, (Bytes{0x38, 0x31, 0, 0}));
    // Three version requests and one voltage request make four, so index 3 is the last and carries
    // sequence 4.
    ASSERT_TRUE(unit.wait_requests(4, 1s));
    EXPECT_EQ(unit.requests()[3].seq, 4);
}

TEST_P(DeviceOverLink, EventsAroundTheReplyAreFiled) {
    // The third event value sets the identifier type: 1 is read back as an extended identifier, 0
    // as a standard one.
    unit.push(cmd::PING, Response::ok()
                             .event_before(SimEvent{1, event::RX_MSG, 1, {0, 0, 7, 0xE8, 9}})
                             .event_after(SimEvent{1, event::RX_MSG, 0, {0, 0, 7, 0xE9}}));
    ASSERT_TRUE(ping().ok());
    // The event behind the reply may still be on its way; read_messages collects it.
    RxBatch batch;
    // Events may arrive over several reads, so batches are gathered until both are there. The
    // limit of 20 rounds turns a lost event into a failed size check instead of an endless loop.
    for (int i = 0; i < 20 && batch.messages.size() < 2; ++i) {
        RxBatch more = device->read_messages(1, 100, 10);
        for (auto& m : more.messages) batch.messages.push_back(std::move(m));
    }
    ASSERT_EQ(batch.messages.size(), 2u);
    EXPECT_TRUE(batch.messages[0].extended_id);
    EXPECT_EQ(batch.messages[0].frame.payload, (Bytes{0, 0, 7, 0xE8, 9}));
    EXPECT_FALSE(batch.messages[1].extended_id);
}

TEST_P(DeviceOverLink, StatusTruncationAndTimeoutLeaveTheLinkUsable) {
    unit.push(cmd::PING, Response::status(0x07));
    // The lambda is called on the spot, to build a normal reply and then replace its payload with
    // three bytes, too few for a valid response.
    unit.push(cmd::PING, [] {
        Response r = Response::ok();
        r.replies[0].raw_payload = Bytes{0, 0, 0};
        return r;
    }());
    unit.push(cmd::PING, Response::none());
    EXPECT_EQ(ping().error(), LinkError::device_status(7));
    EXPECT_EQ(ping().error(), LinkError::failed("truncated response"));
    EXPECT_EQ(ping(200).error(), LinkError::timeout());
    // The three scripted answers are used up by now, so this request shows that none of the
    // failures before it broke the link.
    EXPECT_TRUE(ping().ok());
}

TEST_P(DeviceOverLink, PeerGoingAwayBecomesTheLastingErrorAndNothingMoreIsSent) {
    unit.push(cmd::PING, Response::none().close_before());
    auto first = ping(2000);
    ASSERT_FALSE(first.ok());
    ASSERT_EQ(first.error().kind, LinkError::Kind::Failed);
    EXPECT_FALSE(first.error().text.empty());
    // The exact wording is checked for TCP only; for the pseudo-terminal any non-empty text will
    // do.
    if (GetParam() == Link::Tcp) {
        EXPECT_EQ(first.error().text, "the device closed the connection");
    }
    // Both values are taken after the failure. The second ping must return the same error without
    // using up a sequence number or reaching the unit.
    const std::size_t seen = unit.request_count();
    const std::uint16_t seq = device->last_seq();
    auto second = ping();
    EXPECT_EQ(second.error(), first.error());
    EXPECT_EQ(device->last_seq(), seq);
    // Gives a wrongly sent request time to arrive before the count is compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(unit.request_count(), seen);
}

TEST_P(DeviceOverLink, CloseFromAnotherThreadEndsTheWait) {
    // With no answer to PING, only the flag or the five-second timeout can end the wait. The flag
    // is set after 100 ms, so finishing within one second rules out the timeout.
    unit.silence(cmd::PING);
    const auto flag = device->closed_flag();
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        flag->store(true);
    });
    auto r = ping(5000);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread uses the local flag by reference and must be joined before the test returns;
    // destroying a joinable thread would end the process.
    closer.join();
    EXPECT_EQ(r.error(), LinkError::closed());
    EXPECT_LT(took, 1s);
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceOverLink, ::testing::Values(Link::Tcp, Link::Pty),
                         [](const ::testing::TestParamInfo<Link>& p) {
                             // One branch is a std::string so that both convert to it; the two
                             // literals alone would make the lambda return a plain pointer.
                             return p.param == Link::Tcp ? std::string("Tcp") : "Pty";
                         });

}  // namespace
}  // namespace vornek
