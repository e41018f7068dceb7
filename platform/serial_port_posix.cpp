#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/serial_port.hpp"

namespace vornek::platform {
namespace {

using Clock = std::chrono::steady_clock;

OsError os_error(int code) {
    ErrorKind kind = ErrorKind::other;
    if (code == ETIMEDOUT) kind = ErrorKind::timed_out;
    if (code == EAGAIN || code == EWOULDBLOCK) kind = ErrorKind::would_block;
    if (code == EINTR) kind = ErrorKind::interrupted;
    return OsError{code, kind, std::strerror(code)};
}

OsError last_error() {
    return os_error(errno);
}

OsError timed_out() {
    return OsError{ETIMEDOUT, ErrorKind::timed_out, "operation timed out"};
}

int as_int(std::uint32_t ms) {
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Waits up to ms for `events`. A signal counts as nothing ready.
OsResult<short> wait_for(int fd, short events, std::uint32_t ms) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, as_int(ms));
    if (r < 0) {
        if (errno == EINTR) return short{0};
        return last_error();
    }
    if (r == 0) return short{0};
    if ((p.revents & POLLNVAL) != 0) return os_error(EBADF);
    return p.revents;
}

speed_t speed_of(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

OsStatus configure(int fd, std::uint32_t baud) {
    const speed_t speed = speed_of(baud);
    if (speed == B0) return os_error(EINVAL);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return last_error();
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return last_error();
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return last_error();
    return {};
}

// A second holder of the port is refused twice over: TIOCEXCL stops other opens except
// by root, the advisory lock stops root too (our own program opening it again).
OsStatus make_exclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        return os_error(e == EWOULDBLOCK ? EBUSY : e);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) return last_error();
    return {};
}

}  // namespace

OsResult<SerialPort> SerialPort::open(const std::string& name, std::uint32_t baud,
                                      std::uint32_t timeout_ms) {
    // Non-blocking, so an open never hangs on modem lines; the waits use poll.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return last_error();
    if (::isatty(fd) == 0) {
        ::close(fd);
        return OsError{ENOTTY, ErrorKind::other, "not a serial port"};
    }
    // Closed by hand until ours: a refused open must not clear the holder's TIOCEXCL.
    if (auto st = make_exclusive(fd); !st) {
        ::close(fd);
        return st.error();
    }
    SerialPort port(fd, timeout_ms);
    if (auto st = configure(fd, baud); !st) return st.error();
    return port;
}

void SerialPort::close() {
    if (handle_ >= 0) {
        // The exclusive flag lives on the terminal, not the descriptor: a terminal that
        // outlives us (a pseudo-terminal, a port some other process holds open) would
        // otherwise refuse every later open by a non-root user.
        ::ioctl(static_cast<int>(handle_), TIOCNXCL);
        ::close(static_cast<int>(handle_));
    }
    handle_ = -1;
}

OsStatus SerialPort::set_timeout(std::uint32_t ms) {
    timeout_ms_ = ms;
    return {};
}

OsStatus SerialPort::write_all(std::span<const std::uint8_t> bytes) {
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
        auto ready = wait_for(fd, POLLOUT, timeout_ms_);
        if (!ready) return ready.error();
        if (*ready == 0) return timed_out();
    }
    return {};
}

// tcdrain can block for ever on a USB port whose peer stopped reading, so the output
// queue is watched instead, sleeping about as long as the queued bytes take to send.
OsStatus SerialPort::flush() {
    const int fd = static_cast<int>(handle_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return last_error();
        if (queued <= 0) return {};
        const auto now = Clock::now();
        if (now >= deadline) return timed_out();
        // About 11 us per byte at 921600 baud; at least 1 ms.
        const auto need = std::chrono::microseconds(1000 + 11 * static_cast<long>(queued));
        std::this_thread::sleep_for(std::min<Clock::duration>(need, deadline - now));
    }
}

OsResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return std::size_t{0};
    const int fd = static_cast<int>(handle_);
    auto ready = wait_for(fd, POLLIN, timeout_ms_);
    if (!ready) return ready.error();
    if (*ready == 0) return timed_out();
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) return static_cast<std::size_t>(n);
        // Readable yet nothing to read: the other end hung up (unplugged, pty closed).
        if (n == 0) return OsError{EIO, ErrorKind::other, "the serial port was disconnected"};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return timed_out();
        return last_error();
    }
}

OsResult<std::size_t> SerialPort::bytes_waiting() {
    int n = 0;
    if (::ioctl(static_cast<int>(handle_), FIONREAD, &n) != 0) return last_error();
    return static_cast<std::size_t>(n < 0 ? 0 : n);
}

OsStatus SerialPort::clear_input() {
    if (::tcflush(static_cast<int>(handle_), TCIFLUSH) != 0) return last_error();
    return {};
}

}  // namespace vornek::platform
