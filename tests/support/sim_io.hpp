#pragma once
// POSIX descriptor helpers of the simulated unit; descriptors travel as plain ints.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace vornek::sim::io {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 or [::1] only.
Result<Listener> listen_loopback(std::uint16_t port, bool ipv6);

// Accepts one pending client as a non-blocking, no-delay socket; -1 when none is pending.
int accept_client(int listen_fd);

struct Pty {
    int master = -1;  // non-blocking
    int slave = -1;   // held open so the master never sees a hang-up between clients
    std::string path;
};

// A new pseudo-terminal whose slave side is in raw mode.
Result<Pty> open_pty();

// A non-blocking pipe used to wake a poll; fds[0] reads, fds[1] writes.
Status make_wake_pipe(int fds[2]);
void wake(int write_fd);
void drain(int read_fd);

enum class WriteOutcome { Ok, Stalled, Broken, Stopped };

// Writes every byte on a non-blocking descriptor, waiting in slices for room. Gives up with
// Stalled when no byte goes out for stall_limit, and with Stopped once stop is set.
WriteOutcome write_all(int fd, bool is_socket, ByteView bytes, const std::atomic<bool>& stop,
                       std::chrono::milliseconds stall_limit);

enum class ReadOutcome { Data, Idle, Closed };

// Waits up to wait_ms for bytes on fd or a byte on wake_fd, then reads what is there.
ReadOutcome read_some(int fd, int wake_fd, int wait_ms, Bytes& buffer, std::size_t& got);

// Waits up to wait_ms for a pending connection or a wake byte; true when one is pending.
bool wait_readable(int fd, int wake_fd, int wait_ms);

void shutdown_socket(int fd);
void close_fd(int& fd);

}  // namespace vornek::sim::io
