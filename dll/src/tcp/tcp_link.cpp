/*
 * Dials a unit, prepares the socket, and moves bytes over it for one link. Writes loop until the
 * whole span has gone out; reads hand back a view into buf_, which the next read overwrites. An
 * empty view means nothing has arrived yet, while a closed connection comes back as a failure.
 */
#include "tcp/tcp_link.hpp"

#include <algorithm>

namespace vornek {
namespace {

constexpr std::uint32_t kReadSliceMs = 50;

}  // namespace

Result<platform::TcpSocket> connect_tcp(const SocketAddr& to, const TcpConnector& connector) {
    auto sock = connector(to, kTcpConnectTimeoutMs);
    if (!sock) return fail(sock.error().text);
    if (auto st = sock->set_nodelay(true); !st) return fail(st.error().text);
    if (auto st = sock->set_send_timeout(kTcpSendTimeoutMs); !st) return fail(st.error().text);
    return std::move(sock).value();
}

Result<platform::TcpSocket> connect_tcp(const SocketAddr& to) {
    return connect_tcp(to, [](const SocketAddr& addr, std::uint32_t timeout_ms) {
        return platform::TcpSocket::connect(to_endpoint(addr), timeout_ms);
    });
}

Status TcpLink::tcp_write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A send may take only part: of 1000 bytes it may accept 600, and the next pass sends the
        // other 400.
        auto n = socket_.send(bytes);
        if (!n) {
            if (n.error().kind == platform::ErrorKind::interrupted) continue;
            return fail(n.error().text);
        }
        // No progress counts as a failure, since retrying could loop forever.
        if (*n == 0) return fail("failed to write the whole buffer");
        bytes = bytes.subspan(*n);
    }
    return {};
}

Result<std::span<const std::uint8_t>> TcpLink::tcp_read_timeout(std::uint32_t ms) {
    if (ms == 0) return tcp_read_available();
    // A request for 200 ms returns empty after 50 ms of silence, so longer waits need repeated
    // calls.
    auto ready = socket_.poll_readable(std::min(ms, kReadSliceMs));
    if (!ready) return fail(ready.error().text);
    if (!*ready) return std::span<const std::uint8_t>{};
    return tcp_read_available();
}

Result<std::span<const std::uint8_t>> TcpLink::tcp_read_available() {
    auto n = socket_.receive_now(buf_);
    if (!n) {
        const auto kind = n.error().kind;
        // Nothing to read yet, even after a positive poll, does not mean a broken link.
        if (kind == platform::ErrorKind::would_block || kind == platform::ErrorKind::timed_out ||
            kind == platform::ErrorKind::interrupted)
            return std::span<const std::uint8_t>{};
        return fail(n.error().text);
    }
    if (*n == 0) return fail(kDeviceClosedText);
    return std::span<const std::uint8_t>(buf_.data(), *n);
}

}  // namespace vornek
