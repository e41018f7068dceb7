// POSIX calls of the simulated unit: loopback sockets, the pseudo-terminal, polled I/O.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/sim_io.hpp"

namespace vornek::sim::io {
namespace {

// Reads errno, so it has to run before any clean-up call that could overwrite it. That is why the
// functions below build the error first and close descriptors afterwards.
Error errno_error(const char* what) {
    return fail(fmt::format("{}: {}", what, std::strerror(errno)));
}

bool set_nonblocking(int fd) {
    // The current flags are read first, because F_SETFL replaces the whole set and would otherwise
    // clear the others.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Returns the port actually bound. With port 0 the system picks a free one, and only getsockname
// can tell which.
Result<std::uint16_t> bind_loopback(int fd, std::uint16_t port, bool ipv6) {
    int rc = -1;
    if (ipv6) {
        const int one = 1;
        // Keeps the IPv6 socket off IPv4 traffic, so an IPv4 listener can use the same port
        // number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) return errno_error("bind");
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        return errno_error("getsockname");
    }
    const std::uint16_t net_port = ipv6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port;
    return static_cast<std::uint16_t>(ntohs(net_port));
}

}  // namespace

Result<Listener> listen_loopback(std::uint16_t port, bool ipv6) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_error("socket");
    const int one = 1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto bound = bind_loopback(fd, port, ipv6);
    if (!bound) {
        close_fd(fd);
        return std::move(bound).take_error();
    }
    if (listen(fd, 8) != 0 || !set_nonblocking(fd)) {
        Error e = errno_error("listen");
        close_fd(fd);
        return e;
    }
    return Listener{fd, *bound};
}

int accept_client(int listen_fd) {
    // The new socket does not inherit non-blocking mode from the listener on Linux, so it is
    // requested here. Any failure, not just an empty queue, comes back as -1.
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    const int one = 1;
    // Without this, small writes could be held back and merged, and a frame sent in pieces might
    // arrive as one.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Result<Pty> open_pty() {
    Pty p;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0) return errno_error("posix_openpt");
    char name[128] = {};
    // The slave must be granted and unlocked before it can be opened by name further down.
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
        ptsname_r(p.master, name, sizeof name) != 0) {
        Error e = errno_error("pseudo-terminal set-up");
        close_fd(p.master);
        return e;
    }
    p.path = name;
    p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (p.slave < 0 || tcgetattr(p.slave, &t) != 0) {
        Error e = errno_error("pseudo-terminal slave");
        // The slave may be -1 here if the open failed; close_fd accepts that.
        close_fd(p.slave);
        close_fd(p.master);
        return e;
    }
    // Raw mode turns off echo, line editing and newline translation, which would alter binary
    // frames or send them back.
    cfmakeraw(&t);
    if (tcsetattr(p.slave, TCSANOW, &t) != 0 || !set_nonblocking(p.master)) {
        Error e = errno_error("pseudo-terminal raw mode");
        close_fd(p.slave);
        close_fd(p.master);
        return e;
    }
    return p;
}

Status make_wake_pipe(int fds[2]) {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return errno_error("pipe");
    return {};
}

void wake(int write_fd) {
    const std::uint8_t b = 1;
    // A full pipe already wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const auto n = write(write_fd, &b, 1);
}

// Relies on the pipe being non-blocking: an empty one ends the loop with a failed read. At most 64
// × 64 = 4096 bytes are taken per call, so a busy writer cannot hold the reader here.
void drain(int read_fd) {
    std::uint8_t buf[64];
    for (int i = 0; i < 64 && read(read_fd, buf, sizeof buf) > 0; ++i) {
    }
}

WriteOutcome write_all(int fd, bool is_socket, ByteView bytes, const std::atomic<bool>& stop,
                       std::chrono::milliseconds stall_limit) {
    using Clock = std::chrono::steady_clock;
    std::size_t done = 0;
    auto last_progress = Clock::now();
    while (done < bytes.size()) {
        if (stop.load()) return WriteOutcome::Stopped;
        const std::size_t left = bytes.size() - done;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process. It exists only for sockets, so the pseudo-terminal uses plain
        // write.
        const ssize_t n = is_socket ? send(fd, bytes.data() + done, left, MSG_NOSIGNAL)
                                    : write(fd, bytes.data() + done, left);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Any progress restarts the stall clock, so a slow reader is tolerated for as long as
            // it keeps taking bytes.
            last_progress = Clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return WriteOutcome::Broken;
        }
        if (Clock::now() - last_progress >= stall_limit) return WriteOutcome::Stalled;
        pollfd p{fd, POLLOUT, 0};
        // Waits 50 ms at most, so a stop request or the stall limit is noticed soon even if no
        // room appears.
        poll(&p, 1, 50);
    }
    return WriteOutcome::Ok;
}

// Fills the buffer up to its present size and never grows it. The caller must pass a non-empty
// one, since reading zero bytes would look like a closed peer.
ReadOutcome read_some(int fd, int wake_fd, int wait_ms, Bytes& buffer, std::size_t& got) {
    got = 0;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(p, 2, wait_ms) <= 0) return ReadOutcome::Idle;
    // The wake byte is removed even when data is waiting too; left in the pipe, it would make the
    // next poll return at once.
    if (p[1].revents != 0) drain(wake_fd);
    // Any event counts here, including a hang-up or error without data; the read below then tells
    // which it is.
    if (p[0].revents == 0) return ReadOutcome::Idle;
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return ReadOutcome::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return ReadOutcome::Idle;
    }
    // Reached at end of stream and on every lasting read error; the caller sees no difference.
    return ReadOutcome::Closed;
}

// A wake byte ends the wait early but still gives false, so the caller can look at its stop
// condition and call again.
bool wait_readable(int fd, int wake_fd, int wait_ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(p, 2, wait_ms) <= 0) return false;
    if (p[1].revents != 0) drain(wake_fd);
    return p[0].revents != 0;
}

void shutdown_socket(int fd) {
    // Ends both directions but leaves the descriptor open, so its number cannot be reused while
    // another thread still holds it.
    shutdown(fd, SHUT_RDWR);
}

// Resetting the caller's variable to -1 makes a second call harmless; otherwise it could close an
// unrelated descriptor that had been given the same number.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace vornek::sim::io
