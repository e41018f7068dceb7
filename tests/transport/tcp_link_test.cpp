/*
 * Runs TcpLink and connect_tcp against real sockets on the loopback address, with the test playing
 * the device on the accepted end. The fixture listens, connects, wraps the socket in a TcpLink and
 * then accepts, once for IPv4 and once for IPv6. The tests cover reads cut into bounded pieces and
 * short waits, and what each side sees after a close. The ConnectTcp tests need no fixture: they
 * check error texts and swap in a connector of their own to see what connect_tcp passes on.
 */
#include "tcp/tcp_link.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/bytes.hpp"
#include "tcp/link_target.hpp"

namespace vornek {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listening socket on a loopback address with a port the system picks.
struct Listener {
    int fd = -1;
    // Meaningful only while fd is not negative; a failed set-up leaves it at its default.
    SocketAddr addr;

    // The zeroed address carries port 0, which asks the system for a free port; getsockname then
    // reads the chosen one back. A failure at any step leaves fd at -1 for the caller to check,
    // because a constructor cannot return a status.
    explicit Listener(bool ipv6) {
        fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        // The order matters: the port is known only after bind, and a client can connect only
        // after listen. The chain stops at the first step that fails.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len)) {
            close();
            return;
        }
        const auto port = ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port;
        addr =
            ipv6 ? *parse_ip_addr("::1", ntohs(port)) : SocketAddr::v4(127, 0, 0, 1, ntohs(port));
    }
    ~Listener() { close(); }
    // Resetting fd makes a second call harmless, so the destructor can run after a failed
    // constructor has already closed the socket.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // The poll bounds the wait to 2 s, so a connection that does not come gives -1 instead of
    // hanging the test. The caller owns the returned descriptor and must close it.
    int accept_one() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

class TcpLinkTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        listener_ = std::make_unique<Listener>(GetParam());
        // A machine without IPv6 skips those runs instead of failing them. TearDown still runs
        // after a skip, which is fine as peer_ is still -1.
        if (listener_->fd < 0) GTEST_SKIP() << "no loopback for this address family";
        // Connecting before accepting works on one thread because the system completes the
        // handshake for a listening socket and queues the connection.
        auto sock = connect_tcp(listener_->addr);
        ASSERT_TRUE(sock.ok()) << sock.error();
        link_ = std::make_unique<TcpLink>(std::move(sock).value());
        peer_ = listener_->accept_one();
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override { close_peer(); }

    void close_peer() {
        if (peer_ >= 0) ::close(peer_);
        // Tests close the peer early and TearDown closes it again; the -1 keeps that second call
        // from closing a reused descriptor number.
        peer_ = -1;
    }
    void peer_sends(const Bytes& b) {
        ASSERT_EQ(::send(peer_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    }
    // One recv may return only part of the data, so this loops until n bytes are in. It returns
    // fewer when the link closes or fails, and the caller's comparison then shows the loss.
    Bytes peer_receives(std::size_t n) {
        Bytes got(n);
        std::size_t have = 0;
        while (have < n) {
            const ssize_t k = ::recv(peer_, got.data() + have, n - have, 0);
            if (k <= 0) break;
            have += static_cast<std::size_t>(k);
        }
        got.resize(have);
        return got;
    }

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<TcpLink> link_;
    int peer_ = -1;
};

TEST_P(TcpLinkTest, BytesBothWaysAndReadsOfAtMost1500) {
    Bytes out(10000);
    // The bytes run through a scrambled cycle of 256 values, for example i = 20 gives 260, stored
    // as 4, so lost or reordered pieces show up in the comparison.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_TRUE(link_->tcp_write(out).ok());
    EXPECT_EQ(peer_receives(out.size()), out);

    peer_sends(out);
    Bytes got;
    std::size_t largest = 0;
    // An empty read is a success, so without a deadline missing bytes would keep this loop going
    // for ever.
    const auto end = Clock::now() + milliseconds(2000);
    while (got.size() < out.size() && Clock::now() < end) {
        auto r = link_->tcp_read_timeout(50);
        ASSERT_TRUE(r.ok()) << r.error();
        largest = std::max(largest, r->size());
        got.insert(got.end(), r->begin(), r->end());
    }
    EXPECT_EQ(got, out);
    EXPECT_LE(largest, 1500u);
}

TEST_P(TcpLinkTest, ReadTimes) {
    // 0 never waits.
    auto t0 = Clock::now();
    auto r = link_->tcp_read_timeout(0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_LT(Clock::now() - t0, milliseconds(40));

    // A long time waits one 50 ms slice at most.
    t0 = Clock::now();
    r = link_->tcp_read_timeout(5000);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    // The limit is far above one slice, to allow for a busy machine, yet far below the 5000 ms
    // asked for.
    EXPECT_LT(Clock::now() - t0, milliseconds(1000));

    // Bytes that arrive during a wait end it early.
    std::thread late([&] {
        // 10 ms falls well inside the first 50 ms slice, so the byte normally arrives while the
        // read is waiting.
        std::this_thread::sleep_for(milliseconds(10));
        peer_sends({7});
    });
    r = link_->tcp_read_timeout(5000);
    late.join();
    ASSERT_TRUE(r.ok()) << r.error();
    // The byte may land just after the slice; then the next read has it.
    if (r->empty()) r = link_->tcp_read_timeout(50);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Bytes(r->begin(), r->end()), (Bytes{7}));
}

TEST_P(TcpLinkTest, PeerCloseEndsTheLink) {
    peer_sends({1, 2});
    close_peer();
    // What was sent before the close still arrives first.
    auto r = link_->tcp_read_timeout(500);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Bytes(r->begin(), r->end()), (Bytes{1, 2}));
    // The close must be reported both by a read that may wait and by one that may not, and again
    // on the second call; an empty success would look like a quiet device.
    for (std::uint32_t ms : {50u, 0u}) {
        r = link_->tcp_read_timeout(ms);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "the device closed the connection");
    }
}

TEST_P(TcpLinkTest, WriteAfterPeerCloseFailsWithoutSignal) {
    close_peer();
    // The first send may still be accepted locally; the peer's reset fails a later one.
    // A SIGPIPE would end the whole test program here.
    Status st;
    for (int i = 0; i < 50 && st.ok(); ++i) {
        st = link_->tcp_write(Bytes(1000, 0x55));
        // The pause gives the peer's reset time to arrive; 50 rounds of 5 ms allow about a quarter
        // of a second.
        if (st.ok()) std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(st.error().empty());
    // Once reset, further writes fail too (this is where a SIGPIPE would come).
    EXPECT_FALSE(link_->tcp_write(Bytes{1}).ok());
    EXPECT_FALSE(link_->tcp_write(Bytes{1}).ok());
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpLinkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // The parameter is the ipv6 flag, so false names the run Ipv4 and
                             // true Ipv6.
                             return p.param ? "Ipv6" : "Ipv4";
                         });

TEST(ConnectTcp, RefusedPortGivesThePlatformText) {
    SocketAddr closed;
    {
        // The inner block closes the listener before the connect, which leaves an address that was
        // valid a moment ago but has nobody listening.
        Listener l(false);
        ASSERT_GE(l.fd, 0);
        closed = l.addr;
    }
    auto r = connect_tcp(closed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::strerror(ECONNREFUSED));
}

TEST(ConnectTcp, InjectedConnectorGetsTheAddressAndTimeOut) {
    // The access point is only ever handed to the fake; nothing dials it.
    std::optional<SocketAddr> asked;
    std::uint32_t asked_ms = 0;
    TcpConnector fake = [&](const SocketAddr& to,
                            std::uint32_t ms) -> platform::OsResult<platform::TcpSocket> {
        asked = to;
        asked_ms = ms;
        // The message must reach the caller word for word, with no code or prefix added.
        return platform::OsError{113, platform::ErrorKind::other, "No route to host"};
    };
    auto r = connect_tcp(*parse_tcp_target("wifi"), fake);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No route to host");
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(to_string(*asked), "192.168.4.1:3542");
    // No time-out was passed to connect_tcp, so this is the default it hands to the connector.
    EXPECT_EQ(asked_ms, 8000u);
}

TEST(ConnectTcp, InjectedConnectorSocketIsUsable) {
    Listener l(false);
    ASSERT_GE(l.fd, 0);
    TcpConnector to_loopback = [&](const SocketAddr&, std::uint32_t ms) {
        // The requested address is ignored and the loopback listener is dialled instead, so the
        // test needs no real unit. The time-out is passed through.
        return platform::TcpSocket::connect(to_endpoint(l.addr), ms);
    };
    auto sock = connect_tcp(unit_access_point(), to_loopback);
    ASSERT_TRUE(sock.ok()) << sock.error();
    TcpLink link(std::move(sock).value());
    const int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(link.tcp_write(Bytes{1, 2, 3}).ok());
    std::uint8_t buf[3] = {};
    // MSG_WAITALL keeps recv waiting for all three bytes even if they come in pieces.
    EXPECT_EQ(::recv(peer, buf, 3, MSG_WAITALL), 3);
    ::close(peer);
}

}  // namespace
}  // namespace vornek
