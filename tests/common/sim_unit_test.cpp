// The simulated unit seen from a raw loopback client and from a pseudo-terminal.

#include "tests/support/sim_unit.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "protocol/codes.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain POSIX client: a socket to the unit's loopback port or the pty's slave side.
class Client {
  public:
    // Takes ownership of an open descriptor, which the destructor closes.
    explicit Client(int fd, bool is_socket) : fd_(fd), is_socket_(is_socket) {}
    // The source is left with -1 so that only one of the two objects closes the descriptor.
    // Buffered bytes, decoder state, eof_ and the read count are not carried over, so a Client has
    // to be moved before its first read.
    Client(Client&& o) noexcept : fd_(o.fd_), is_socket_(o.is_socket_) { o.fd_ = -1; }
    Client(const Client&) = delete;
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens a blocking loopback connection and returns nullopt on failure, leaving the caller to
    // decide whether that fails the test.
    static std::optional<Client> tcp(std::uint16_t port, bool ipv6 = false) {
        const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        int rc = -1;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
        // No Client owns the descriptor yet, so it must be closed by hand here.
        if (rc != 0) {
            close(fd);
            return std::nullopt;
        }
        return Client(fd, true);
    }

    static std::optional<Client> pty(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // Left as the unit set it: the test checks the unit's raw mode.
        return Client(fd, false);
    }

    // One call has to take the whole buffer, as a short write counts as a test failure.
    // MSG_NOSIGNAL works only on sockets; it turns a write to a closed peer into an error instead
    // of a SIGPIPE that would kill the test process. A failed ASSERT returns from this method
    // only, not from the test that called it.
    void send(ByteView bytes) {
        const ssize_t n = is_socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                     : write(fd_, bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }

    // The encoded frame is dereferenced directly, so the payload has to be one that encode_frame
    // accepts.
    void request(std::uint16_t seq, std::uint8_t channel, std::uint8_t cmd, Bytes payload = {}) {
        send(*encode_frame(FrameKind::Request, seq, channel, cmd, payload));
    }

    // Raw bytes until n have arrived, the peer closes, or the timeout passes.
    Bytes bytes(std::size_t n, std::chrono::milliseconds timeout) {
        // The deadline is fixed once, so a slow trickle of partial reads cannot extend the wait.
        const auto deadline = Clock::now() + timeout;
        while (raw_.size() < n && !eof_ && Clock::now() < deadline) read_once(deadline);
        // A single read may bring more than n bytes. The surplus stays in raw_ for the next
        // bytes() or frames() call, and a timeout gives back whatever has arrived, possibly
        // nothing.
        Bytes out(raw_.begin(),
                  raw_.begin() + static_cast<std::ptrdiff_t>(std::min(n, raw_.size())));
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(out.size()));
        return out;
    }

    // Frames until n have been decoded, the peer closes, or the timeout passes.
    std::vector<Frame> frames(std::size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::vector<Frame> out;
        // Decoding comes before the exit check, so bytes left over from an earlier call count, and
        // so does data read just before the peer closed. The result can exceed n: with two frames
        // in one read, frames(1, ...) returns both.
        for (;;) {
            decoder_.push(raw_, out);
            // The decoder has taken these bytes, so keeping them would decode them twice. A frame
            // cut by a read boundary is continued from the decoder's own state, which is why
            // decoder_ is a member and not a local.
            raw_.clear();
            if (out.size() >= n || eof_ || Clock::now() >= deadline) return out;
            read_once(deadline);
        }
    }

    // True once the peer has closed, within the timeout; data on the way is discarded.
    bool closed_within(std::chrono::milliseconds timeout) {
        // What read_once collects during this wait stays in raw_, so a later bytes() call can
        // still show whether anything came before the close.
        const auto deadline = Clock::now() + timeout;
        while (!eof_ && Clock::now() < deadline) read_once(deadline);
        return eof_;
    }

    // Counts the reads that returned data; timeouts and the final end of file are left out.
    int reads() const { return reads_; }

  private:
    // Does at most one poll and one read. Returning without data is normal, and the callers loop
    // until their own condition or the deadline ends the wait.
    void read_once(Clock::time_point deadline) {
        // The cast drops fractions, so with less than a millisecond left poll gets 0 and the
        // caller's loop spins briefly until the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the clamp to 0. Timeouts and poll
        // errors both return here without setting eof_.
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return;
        std::uint8_t buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        // Zero is an orderly close and a negative result is an error such as a connection reset;
        // both count as the end of the link.
        if (n <= 0) {
            eof_ = true;
            return;
        }
        ++reads_;
        raw_.insert(raw_.end(), buf, buf + n);
    }

    // Owned by this object, and -1 once it has been moved from.
    int fd_;
    bool is_socket_;
    // Stays true once set, so every later wait returns without polling again.
    bool eof_ = false;
    int reads_ = 0;
    // Bytes read but neither handed out by bytes() nor passed to the decoder.
    Bytes raw_;
    FrameDecoder decoder_;
};

// The payload is the complete one, including the four status bytes in front of the body: a bare
// status 7 is {7, 0, 0, 0}.
Bytes reply_frame(std::uint16_t seq, std::uint8_t channel, std::uint8_t cmd, Bytes payload) {
    return *encode_frame(FrameKind::Reply, seq, channel, cmd, payload);
}

// An event carries its seq_flags in the field where requests and replies have their sequence
// number.
Bytes event_frame(const SimEvent& e) {
    return *encode_frame(FrameKind::Event, e.seq_flags, e.channel, e.code, e.payload);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SimUnitTcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(unit.listen_tcp().ok()); }
    // The kernel can complete a TCP connect before the unit has accepted it. Waiting for the
    // unit's side lets a test send from the unit straight away. EXPECT is used because ASSERT
    // needs a function returning void.
    Client connect() {
        auto c = Client::tcp(unit.port());
        EXPECT_TRUE(c.has_value());
        EXPECT_TRUE(unit.wait_connected(2s));
        return std::move(*c);
    }
    SimUnit unit;
};

// ---- replies ----

struct ReplyCase {
    const char* name;
    Response response;
    std::vector<Bytes> expected;  // whole frames, for a request seq 5, channel 2, cmd GET_CONFIG
};

TEST_F(SimUnitTcp, ScriptedRepliesGoOutAsGiven) {
    const std::uint8_t c = cmd::GET_CONFIG;
    SimReply truncated;
    // raw_payload stands for the whole payload, status included, so three bytes are fewer than the
    // four-byte status alone.
    truncated.raw_payload = Bytes{0, 0, 0};
    SimReply other;
    // Each of these fields differs from the request's (5, 2, GET_CONFIG), so a value copied from
    // the request by mistake would show.
    other.seq = 900;
    other.channel = 7;
    other.cmd = 0x55;
    other.status = 0x0A;
    const std::vector<ReplyCase> cases = {
        {"ok with body", Response::ok({1, 2, 3}), {reply_frame(5, 2, c, {0, 0, 0, 0, 1, 2, 3})}},
        {"status", Response::status(0x07), {reply_frame(5, 2, c, {7, 0, 0, 0})}},
        {"truncated", Response::none().also_reply(truncated), {reply_frame(5, 2, c, {0, 0, 0})}},
        {"stale then right",
         Response::ok({9}).stale_first(),
         {reply_frame(4, 2, c, {0, 0, 0, 0, 9}), reply_frame(5, 2, c, {0, 0, 0, 0, 9})}},
        {"duplicate",
         Response::ok().duplicated(),
         {reply_frame(5, 2, c, {0, 0, 0, 0}), reply_frame(5, 2, c, {0, 0, 0, 0})}},
        {"fields overridden",
         Response::none().also_reply(other),
         {reply_frame(900, 7, 0x55, {0x0A, 0, 0, 0})}},
    };
    Client client = connect();
    // The cases share one connection and the same seq, so a surplus byte from one case would shift
    // the comparison in the next.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A pushed response is used up by one request, which keeps the cases independent of each
        // other.
        unit.push(c, tc.response);
        client.request(5, 2, c);
        Bytes want;
        for (const auto& f : tc.expected) want.insert(want.end(), f.begin(), f.end());
        EXPECT_EQ(client.bytes(want.size(), 2s), want);
    }
    // Nothing beyond what each case expected.
    EXPECT_TRUE(client.bytes(1, 100ms).empty());
}

TEST_F(SimUnitTcp, SeqOffsetWrapsAtSixteenBits) {
    // The extra reply has seq 0xFFFF + 1 = 0x10000, which is 0 in sixteen bits.
    unit.on(cmd::PING, Response::ok().stale_first(+1));
    Client client = connect();
    client.request(0xFFFF, 0, cmd::PING);
    const auto frames = client.frames(2, 2s);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seq, 0);
    EXPECT_EQ(frames[1].seq, 0xFFFF);
}

TEST_F(SimUnitTcp, EventsAndNoiseSurroundTheReplyInOrder) {
    const SimEvent before{1, event::RX_MSG, 1, {0, 0, 7, 0xE8, 0x10}};
    // The 3 matches the seq of the request sent below.
    const SimEvent after{1, event::TX_DONE, 0, tx_done_payload(3, 0)};
    const Bytes noise1 = {'x', 'V', 0x00};
    const Bytes noise2 = {0xFF, 'V'};
    unit.on(
        cmd::WRITE_MSG,
        Response::ok({0}).noise_before(noise1).event_before(before).event_after(after).noise_after(
            noise2));
    Client client = connect();
    client.request(3, 1, cmd::WRITE_MSG, {0, 0, 0, 0});
    // Compared as raw bytes, because decoded frames would not show where the noise lies.
    const Bytes want =
        cat({noise1, event_frame(before), reply_frame(3, 1, cmd::WRITE_MSG, {0, 0, 0, 0, 0}),
             event_frame(after), noise2});
    EXPECT_EQ(client.bytes(want.size(), 2s), want);
}

TEST_F(SimUnitTcp, SplitBytesArriveOneByOne) {
    unit.on(cmd::PING, Response::ok({1, 2, 3, 4}).split(2ms));
    Client client = connect();
    client.request(1, 0, cmd::PING);
    // The frame is 16 bytes of framing plus 8 of payload, 24 in all, so the check on reads() below
    // asks for more than 8 reads.
    const Bytes want = reply_frame(1, 0, cmd::PING, {0, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(client.bytes(want.size(), 5s), want);
    // 2 ms apart, almost every byte is its own read; allow for a busy machine.
    EXPECT_GT(client.reads(), static_cast<int>(want.size()) / 3);
}

TEST_F(SimUnitTcp, DelayAndGapHoldBackTheReply) {
    const SimEvent early{0, event::BUS_STATUS, 0, {1, 0, 0, 0}};
    // The two queued responses are used in order, the delayed one by seq 1 and the one with a gap
    // by seq 2.
    unit.push(cmd::PING, Response::ok().with_delay(150ms));
    unit.push(cmd::PING, Response::ok().event_before(early).with_gap(150ms));
    Client client = connect();

    // Taken before the request goes out, so the measured time includes the whole delay; the bound
    // of 140 ms leaves a little room below 150.
    auto t0 = Clock::now();
    client.request(1, 0, cmd::PING);
    ASSERT_EQ(client.frames(1, 3s).size(), 1u);
    EXPECT_GE(Clock::now() - t0, 140ms);

    client.request(2, 0, cmd::PING);
    // Exactly one frame here also shows that the gap is real: had the reply come in the same read,
    // frames() would have returned both.
    const auto first = client.frames(1, 3s);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, FrameKind::Event);
    // The gap may have begun some time before the client saw the event, so the bound below is
    // looser than for the delay.
    t0 = Clock::now();
    const auto second = client.frames(1, 3s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, FrameKind::Reply);
    EXPECT_GE(Clock::now() - t0, 100ms);
}

TEST_F(SimUnitTcp, SilencedCommandIsLoggedButNotAnswered) {
    unit.silence(cmd::GET_STATUS);
    Client client = connect();
    client.request(1, 0, cmd::GET_STATUS);
    client.request(2, 0, cmd::PING);
    // The ping's reply proves the silent request was handled first and left unanswered.
    const auto frames = client.frames(1, 2s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seq, 2);
    // A silenced command still reaches the request log.
    EXPECT_EQ(unit.requests_for(cmd::GET_STATUS).size(), 1u);
}

// ---- closing and reconnecting ----

TEST_F(SimUnitTcp, CloseBeforeReplySendsOnlyThePreamble) {
    const Bytes noise = {1, 2, 3};
    unit.push(cmd::PING, Response::ok().noise_before(noise).close_before());
    Client first = connect();
    first.request(1, 0, cmd::PING);
    // Asking for 100 bytes makes the call go on until the close or the timeout, so a reply sent
    // after the three noise bytes would show up here.
    EXPECT_EQ(first.bytes(100, 2s), noise);
    EXPECT_TRUE(first.closed_within(2s));

    // The next client is accepted and served by the default answer.
    Client second = connect();
    second.request(2, 0, cmd::PING);
    // 16 bytes of framing and 4 of status.
    EXPECT_EQ(second.bytes(16 + 4, 2s), reply_frame(2, 0, cmd::PING, {0, 0, 0, 0}));
    // The count covers both connections, including the one already closed.
    EXPECT_EQ(unit.connection_count(), 2u);
}

TEST_F(SimUnitTcp, CloseAfterReplyDeliversTheReplyThenEnds) {
    unit.push(cmd::PING, Response::ok({5}).close_after());
    Client client = connect();
    // The second request is in the same batch; it must not be answered after the close.
    Bytes two = cat({*encode_frame(FrameKind::Request, 1, 0, cmd::PING, {}),
                     *encode_frame(FrameKind::Request, 2, 0, cmd::PING, {})});
    client.send(two);
    // Two frames are asked for, so the call ends early only because the connection closes after
    // the first.
    const auto frames = client.frames(2, 2s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seq, 1);
    EXPECT_TRUE(client.closed_within(2s));
    // The second request is missing from the log too, not merely unanswered.
    EXPECT_EQ(unit.request_count(), 1u);
}

TEST_F(SimUnitTcp, DropClientEndsTheConnectionAndInterruptsADelay) {
    unit.push(cmd::PING, Response::ok().with_delay(20s));
    Client client = connect();
    client.request(1, 0, cmd::PING);
    // Makes sure the unit has received the request before the drop, so that a response with the
    // long delay is pending.
    ASSERT_TRUE(unit.wait_requests(1, 2s));
    unit.drop_client();
    EXPECT_TRUE(client.closed_within(5s));
    // With eof_ already set this returns at once. It would give back anything closed_within had
    // read, so empty means no part of the reply was sent.
    EXPECT_TRUE(client.bytes(1, 10ms).empty());

    // The unit is free again well before the 20 s delay would have ended.
    Client next = connect();
    next.request(2, 0, cmd::PING);
    EXPECT_EQ(next.frames(1, 5s).size(), 1u);
}

// Builds its own unit instead of using the fixture, because the unit has to be destroyed inside
// the test while the client lives on.
TEST(SimUnit, DestructionWithAClientAndAPendingDelayDoesNotHang) {
    const auto t0 = Clock::now();
    std::optional<Client> client;
    {
        SimUnit unit;
        ASSERT_TRUE(unit.listen_tcp().ok());
        unit.on(cmd::PING, Response::ok().with_delay(25s));
        auto c = Client::tcp(unit.port());
        ASSERT_TRUE(c);
        // Client has a move constructor but no assignment, so the optional is filled by emplace.
        client.emplace(std::move(*c));
        client->request(1, 0, cmd::PING);
        ASSERT_TRUE(unit.wait_requests(1, 2s));
    }
    // Far below the 25 s delay, so a destructor that sat the delay out would fail this check.
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_TRUE(client->closed_within(2s));
}

// ---- script lookup ----

TEST_F(SimUnitTcp, LookupPrefersChannelThenQueueThenDefaultThenFallback) {
    // Every entry has its own status, so the first payload byte of a reply tells which entry
    // answered.
    unit.set_fallback(Response::status(0x01));
    unit.on(cmd::CLEAR_RX_BUFFER, Response::status(0x02));
    unit.push(cmd::CLEAR_RX_BUFFER, Response::status(0x03));
    unit.on_channel(4, cmd::CLEAR_RX_BUFFER, Response::status(0x04));
    unit.push_channel(4, cmd::CLEAR_RX_BUFFER, Response::status(0x05));
    struct Step {
        std::uint8_t channel;
        std::uint8_t cmd;
        std::uint8_t status;
    };
    const Step steps[] = {
        {4, cmd::CLEAR_RX_BUFFER, 0x05},  // channel queue, used once
        {4, cmd::CLEAR_RX_BUFFER, 0x04},  // channel default
        {1, cmd::CLEAR_RX_BUFFER, 0x03},  // command queue, used once
        {1, cmd::CLEAR_RX_BUFFER, 0x02},  // command default
        {1, cmd::CLEAR_TX_BUFFER, 0x01},  // fallback
    };
    Client client = connect();
    std::uint16_t seq = 1;
    // The order of the steps matters, as each queue entry is used up and uncovers the default
    // behind it. The two requests on channel 4 leave the command queue untouched, which is why the
    // third step still gets 0x03.
    for (const auto& s : steps) {
        SCOPED_TRACE(seq);
        client.request(seq, s.channel, s.cmd);
        const auto frames = client.frames(1, 2s);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].seq, seq);
        ASSERT_GE(frames[0].payload.size(), 1u);
        EXPECT_EQ(frames[0].payload[0], s.status);
        ++seq;
    }
    // The fallback is cleared along with the rest: the answer below has status 0, not the 0x01 set
    // at the start.
    unit.clear_script();
    client.request(seq, 4, cmd::CLEAR_RX_BUFFER);
    const auto frames = client.frames(1, 2s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, (Bytes{0, 0, 0, 0}));
}

TEST_F(SimUnitTcp, HandlerSeesTheRequestAndMaySendOnTheSameLink) {
    // The handler runs before its reply is sent, so an event sent from inside it reaches the
    // client first.
    unit.on(cmd::GET_CONFIG, [this](const Frame& req) {
        EXPECT_TRUE(unit.send_event(req.channel, event::RX_MSG, 0, Bytes{0xAB}).ok());
        return Response::ok(req.payload);
    });
    Client client = connect();
    client.request(9, 3, cmd::GET_CONFIG, {1, 0, 0, 0, 0, 0, 0, 0});
    const auto frames = client.frames(2, 2s);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::Event);
    EXPECT_EQ(frames[0].payload, Bytes{0xAB});
    // Four status bytes, then the eight request bytes echoed by the handler.
    EXPECT_EQ(frames[1].payload, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- request log ----

TEST_F(SimUnitTcp, LogsEveryRequestInOrderAcrossNoiseAndConnections) {
    {
        // Destroyed at the end of the block, which closes the first connection before the next
        // client connects.
        Client client = connect();
        client.send(Bytes{'n', 'o', 'i', 's', 'e'});
        client.request(1, 0, cmd::PING);
        // Frames that are not requests are neither logged nor answered.
        client.send(*encode_frame(FrameKind::Event, 2, 0, event::RX_MSG, Bytes{1}));
        client.send(*encode_frame(FrameKind::Reply, 3, 0, cmd::PING, Bytes{0, 0, 0, 0}));
        client.request(4, 2, cmd::WRITE_MSG, {0xDE, 0xAD});
        // Waits while the client is still open, so closing it cannot race with the handling of its
        // last request.
        ASSERT_TRUE(unit.wait_requests(2, 2s));
    }
    Client again = connect();
    again.request(5, 0, cmd::READ_VBATT);
    ASSERT_TRUE(unit.wait_requests(3, 2s));
    // The wait has to run out: noise, the event and the stray reply must not have added a fourth
    // entry.
    EXPECT_FALSE(unit.wait_requests(4, 50ms));

    const auto log = unit.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].seq, 1);
    EXPECT_EQ(log[0].cmd, cmd::PING);
    EXPECT_EQ(log[1].seq, 4);
    EXPECT_EQ(log[1].channel, 2);
    EXPECT_EQ(log[1].cmd, cmd::WRITE_MSG);
    EXPECT_EQ(log[1].payload, (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(log[2].cmd, cmd::READ_VBATT);
    unit.clear_requests();
    EXPECT_EQ(unit.request_count(), 0u);
}

// ---- unsolicited sending ----

TEST_F(SimUnitTcp, SendingNeedsAClient) {
    // No client has connected in this test, so both calls have to report an error.
    EXPECT_FALSE(unit.send_event(1, event::RX_MSG, 0, Bytes{1}).ok());
    EXPECT_FALSE(unit.send_raw(Bytes{1}).ok());
}

TEST_F(SimUnitTcp, EventsRawBytesAndStreamsFromAnotherThread) {
    Client client = connect();
    const Bytes payload = {0, 0, 7, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8};
    constexpr std::uint64_t kCount = 20000;
    // The main thread reads while this one sends. The stream is 20000 frames of 12 + 16 = 28
    // bytes, 560000 in all, more than the socket buffers can be relied on to hold.
    std::thread sender([&] {
        EXPECT_TRUE(unit.send_raw(Bytes{'z', 'z'}).ok());
        EXPECT_TRUE(unit.send_event(2, event::BUS_STATUS, 0x0100, Bytes{4, 1, 0, 0}).ok());
        auto sent = unit.stream_rx(3, kCount, payload, 1);
        // Guards the dereference below; a failure here leaves only the lambda, and the main thread
        // still joins.
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(*sent, kCount * (payload.size() + kFrameOverhead));
    });
    // One status event plus the stream; the two raw bytes in front form no frame.
    const auto frames = client.frames(kCount + 1, 20s);
    // Joined before the first ASSERT, because returning from the test with a joinable thread would
    // terminate the process.
    sender.join();
    ASSERT_EQ(frames.size(), kCount + 1);
    EXPECT_EQ(frames[0].cmd, event::BUS_STATUS);
    EXPECT_EQ(frames[0].seq, 0x0100);
    // Stops at the first mismatch instead of reporting up to 20000 of them.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].cmd != event::RX_MSG || frames[i].payload != payload ||
            frames[i].channel != 3 || frames[i].seq != 1) {
            FAIL() << "frame " << i << " differs";
        }
    }
}

// ---- other links ----

TEST(SimUnit, PseudoTerminalServesRequestsInRawMode) {
    SimUnit unit;
    ASSERT_TRUE(unit.open_pty().ok());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(unit.pty_path().rfind("/dev/pts/", 0), 0u) << unit.pty_path();
    // A pseudo-terminal counts as connected as soon as it is open, before any client has opened
    // the slave side.
    EXPECT_TRUE(unit.connected());
    unit.on(cmd::GET_SERIAL, Response::ok({'\r', '\n', 0x03, 0x11, 0x13}));
    auto client = Client::pty(unit.pty_path());
    ASSERT_TRUE(client);
    // Bytes a cooked terminal would change (CR, NL, ^C, XON/XOFF) must pass unchanged.
    client->request(0x0D0A, 0, cmd::GET_SERIAL, {'\r', '\n', 0x03});
    const auto frames = client->frames(1, 2s);
    ASSERT_EQ(frames.size(), 1u);
    // The two bytes of this seq are CR and LF themselves, so the header is tested for translation
    // as well as the payload.
    EXPECT_EQ(frames[0].seq, 0x0D0A);
    EXPECT_EQ(frames[0].payload, (Bytes{0, 0, 0, 0, '\r', '\n', 0x03, 0x11, 0x13}));
    ASSERT_TRUE(unit.wait_requests(1, 1s));
    EXPECT_EQ(unit.requests()[0].payload, (Bytes{'\r', '\n', 0x03}));

    EXPECT_TRUE(unit.send_event(1, event::RX_MSG, 1, Bytes{9}).ok());
    EXPECT_EQ(client->frames(1, 2s).size(), 1u);
}

TEST(SimUnit, Ipv6LoopbackListener) {
    SimUnit unit;
    // A machine without IPv6 loopback skips the test instead of failing it.
    if (!unit.listen_tcp(0, IpFamily::V6).ok()) GTEST_SKIP() << "no IPv6 loopback here";
    auto client = Client::tcp(unit.port(), true);
    ASSERT_TRUE(client);
    client->request(1, 0, cmd::PING);
    EXPECT_EQ(client->frames(1, 2s).size(), 1u);
}

TEST(SimUnit, StartsOnlyOnce) {
    SimUnit unit;
    ASSERT_TRUE(unit.listen_tcp().ok());
    // One unit serves one link: after listening, neither a second listener nor a pseudo-terminal
    // can be opened.
    EXPECT_FALSE(unit.listen_tcp().ok());
    EXPECT_FALSE(unit.open_pty().ok());
}

// ---- default answers ----

class SimUnitDefaults : public SimUnitTcp {
  protected:
    void SetUp() override {
        SimUnitTcp::SetUp();
        install_default_answers(unit);
    }
    // Sends with the next seq, starting from 1, and returns the first frame that arrives. With no
    // frame it records a failure and returns an empty Frame, so callers that index into the
    // payload check its size first or rely on the answer.
    Frame ask(Client& c, std::uint8_t channel, std::uint8_t command, Bytes payload = {}) {
        c.request(++seq_, channel, command, std::move(payload));
        auto frames = c.frames(1, 2s);
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Frame{} : frames[0];
    }
    std::uint16_t seq_ = 0;
};

TEST_F(SimUnitDefaults, ConnectHandsOutFreeChannels) {
    Client c = connect();
    const Bytes connect_payload = {5, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xA1, 0x07, 0};
    EXPECT_EQ(ask(c, 0, cmd::CONNECT, connect_payload).payload, (Bytes{0, 0, 0, 0, 1}));
    EXPECT_EQ(ask(c, 0, cmd::CONNECT, connect_payload).payload, (Bytes{0, 0, 0, 0, 2}));
    // Frees channel 1 while 2 stays taken, so the next connect gets 1 again and not 3.
    ask(c, 1, cmd::DISCONNECT);
    EXPECT_EQ(ask(c, 0, cmd::CONNECT, connect_payload).payload, (Bytes{0, 0, 0, 0, 1}));
}

TEST_F(SimUnitDefaults, WriteMsgIsQueuedThenConfirmedWithItsSeq) {
    Client c = connect();
    c.request(77, 2, cmd::WRITE_MSG, {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 7, 0xDF});
    const auto frames = c.frames(2, 2s);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::Reply);
    EXPECT_EQ(frames[0].payload, (Bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(frames[1].kind, FrameKind::Event);
    EXPECT_EQ(frames[1].channel, 2);
    EXPECT_EQ(frames[1].cmd, event::TX_DONE);
    // The leading 77 is the seq of the request, which is how a client matches the confirmation to
    // its write.
    EXPECT_EQ(frames[1].payload, (Bytes{77, 0, 0, 0}));
}

TEST_F(SimUnitDefaults, IdentityAnswersHaveTheirLayouts) {
    Client c = connect();
    const Frame version = ask(c, 0, cmd::GET_VERSION);
    ASSERT_EQ(version.payload.size(), 4u + 16u);
    // Skips the four status bytes. The version parts are stored lowest first, so they are read
    // here from the highest index down.
    const std::uint8_t* body = version.payload.data() + 4;
    EXPECT_EQ((Bytes{body[6], body[5], body[4]}), (Bytes{1, 0, 10}));  // ESP 1.0.10
    EXPECT_EQ((Bytes{body[10], body[9], body[8]}), (Bytes{1, 2, 3}));  // STM32 1.2.3
    // The pointer leads into the temporary Frame returned by ask(), which lives until the end of
    // the full expression.
    EXPECT_EQ(get_u32(ask(c, 0, cmd::READ_VBATT).payload.data() + 4), 12600u);
    EXPECT_EQ(ask(c, 0, cmd::GET_CREDENTIALS).payload.size(), 4u + 96u);
    const Bytes pairs = {3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(ask(c, 1, cmd::GET_CONFIG, pairs).payload, cat({Bytes{0, 0, 0, 0}, pairs}));
    EXPECT_EQ(ask(c, 0, cmd::OTA_END).payload, (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace vornek::sim
