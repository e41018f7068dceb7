#pragma once
// One connected TCP socket (IPv4 or IPv6). Blocking except for the receive below.
// Never raises SIGPIPE. Not thread-safe; moving transfers ownership.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/os_error.hpp"

namespace vornek::platform {

// An IP address (bytes in network order) and a port.
struct Endpoint {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> ip{};  // IPv4 uses the first 4 bytes
    std::uint16_t port = 0;
    std::uint32_t flowinfo = 0;  // IPv6 only
    std::uint32_t scope_id = 0;  // IPv6 only
};

class TcpSocket {
  public:
    // Connects within timeout_ms; a refused, unreachable or unanswered connect fails
    // with the OS's text (a time-out with kind timed_out).
    static OsResult<TcpSocket> connect(const Endpoint& to, std::uint32_t timeout_ms);

    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    OsStatus set_nodelay(bool on);
    OsStatus set_send_timeout(std::uint32_t ms);

    // Sends once; returns how many bytes went out. An interrupted send fails with kind
    // interrupted, a send time-out with kind timed_out.
    OsResult<std::size_t> send(std::span<const std::uint8_t> bytes);

    // Waits up to ms for data (or end of stream) to read. An interrupted wait is false.
    OsResult<bool> poll_readable(std::uint32_t ms);

    // Receives once without waiting: the byte count, 0 at end of stream, or a failure
    // of kind would_block when nothing is there.
    OsResult<std::size_t> receive_now(std::span<std::uint8_t> buf);

  private:
    explicit TcpSocket(std::intptr_t handle) : handle_(handle) {}
    void close();

    std::intptr_t handle_;  // a file descriptor on POSIX, a SOCKET on Windows
};

}  // namespace vornek::platform
