/*
 * Connects and uses a TCP socket through the BSD socket calls, turning errno values into OsError
 * with a kind. The socket is non-blocking while it connects, so that poll can bound the wait, and
 * blocking again before the caller gets it. From then on a send may block up to the send time-out,
 * while receive_now never waits and poll_readable supplies the bounded wait for input.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp_socket.hpp"

namespace vornek::platform {
namespace {

OsError os_error(int code) {
    ErrorKind kind = ErrorKind::other;
    if (code == ETIMEDOUT) kind = ErrorKind::timed_out;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS) kind = ErrorKind::would_block;
    if (code == EINTR) kind = ErrorKind::interrupted;
    return OsError{code, kind, std::strerror(code)};
}

// Call it straight after the failed call, before anything else can change errno.
OsError last_error() {
    return os_error(errno);
}

// poll takes an int and treats a negative one as no limit, so values from 0x80000000 up are capped
// instead of wrapping round to an endless wait.
int as_int(std::uint32_t ms) {
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Fills a local structure of the right family and copies it into ss, which is large enough for
// either. Returns the size of the structure used, which connect needs. The address bytes are
// already in network order and are copied as they are; the port is converted.
socklen_t fill(const Endpoint& to, sockaddr_storage& ss) {
    std::memset(&ss, 0, sizeof ss);
    if (to.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(to.port);
        a.sin6_flowinfo = htonl(to.flowinfo);
        a.sin6_scope_id = to.scope_id;
        std::memcpy(&a.sin6_addr, to.ip.data(), 16);
        std::memcpy(&ss, &a, sizeof a);
        return sizeof a;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    std::memcpy(&a.sin_addr, to.ip.data(), 4);
    std::memcpy(&ss, &a, sizeof a);
    return sizeof a;
}

OsStatus set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    // Changes this one flag and keeps the others as they were.
    const int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, want) != 0) return last_error();
    return {};
}

// Waits for a non-blocking connect to finish; a signal does not end the wait early.
OsStatus finish_connect(int fd, std::uint32_t timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, as_int(timeout_ms));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return last_error();
    if (r == 0) return os_error(ETIMEDOUT);
    // Writable only means that the attempt is over. SO_ERROR tells how it ended: 0 for connected,
    // or a code such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
    if (err != 0) return os_error(err);
    return {};
}

}  // namespace

OsResult<TcpSocket> TcpSocket::connect(const Endpoint& to, std::uint32_t timeout_ms) {
    const int fd = ::socket(to.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error();
    // From here on sock owns fd, so the early returns below close it through the destructor.
    TcpSocket sock(fd);
    if (auto st = set_blocking(fd, false); !st) return st.error();
    sockaddr_storage ss;
    const socklen_t len = fill(to, ss);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        // EINPROGRESS means the connect goes on in the background; another code is a real failure.
        // A connect that succeeds at once skips the wait.
        if (errno != EINPROGRESS) return last_error();
        if (auto st = finish_connect(fd, timeout_ms); !st) return st.error();
    }
    if (auto st = set_blocking(fd, true); !st) return st.error();
    return sock;
}

void TcpSocket::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    // Marks the object empty, so the destructor does nothing after an earlier close or a move.
    handle_ = -1;
}

OsStatus TcpSocket::set_nodelay(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
        return last_error();
    return {};
}

OsStatus TcpSocket::set_send_timeout(std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // The microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and
    // 500000 us. A time-out of 0 means that sends wait without limit.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return last_error();
    return {};
}

OsResult<std::size_t> TcpSocket::send(std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process. The count may be less than was asked for, and the caller sends the rest.
    const ssize_t n = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    // On a blocking socket, EAGAIN means the send time-out ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return os_error(ETIMEDOUT);
    return last_error();
}

OsResult<bool> TcpSocket::poll_readable(std::uint32_t ms) {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    const int r = ::poll(&p, 1, as_int(ms));
    if (r < 0) {
        if (errno == EINTR) return false;
        return last_error();
    }
    // A hang-up or a socket error also counts as readable; the next receive then reports it.
    return r > 0;
}

OsResult<std::size_t> TcpSocket::receive_now(std::span<std::uint8_t> buf) {
    // MSG_DONTWAIT makes this one receive non-blocking; the socket stays blocking for writes.
    const ssize_t n =
        ::recv(static_cast<int>(handle_), buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Here EAGAIN keeps the kind would_block, unlike in send, where it stands for a time-out.
    return last_error();
}

}  // namespace vornek::platform
