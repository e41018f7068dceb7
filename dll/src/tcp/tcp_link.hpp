#pragma once
// The Transport over a TCP socket, and connecting one with the unit's settings.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "common/result.hpp"
#include "device/transport.hpp"
#include "platform/tcp_socket.hpp"
#include "tcp/socket_addr.hpp"

namespace vornek {

inline constexpr std::uint32_t kTcpConnectTimeoutMs = 8000;
inline constexpr std::uint32_t kTcpSendTimeoutMs = 5000;
inline constexpr const char* kDeviceClosedText = "the device closed the connection";

// Makes the raw connection; tests inject one so that nothing dials a real unit.
using TcpConnector = std::function<platform::OsResult<platform::TcpSocket>(
    const SocketAddr& to, std::uint32_t timeout_ms)>;

// Connects (8 s), then turns TCP_NODELAY on and sets a 5 s send time-out. Fails with
// the platform's text.
Result<platform::TcpSocket> connect_tcp(const SocketAddr& to, const TcpConnector& connector);
Result<platform::TcpSocket> connect_tcp(const SocketAddr& to);  // the platform's connect

// Owns the socket; destroying the link closes it. One thread at a time.
class TcpLink final : public Transport {
  public:
    explicit TcpLink(platform::TcpSocket socket) : socket_(std::move(socket)) {}

    Status write_all(std::span<const std::uint8_t> bytes) override { return tcp_write(bytes); }
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t ms) override {
        return tcp_read_timeout(ms);
    }

    Status tcp_write(std::span<const std::uint8_t> bytes);

    // Waits at most min(ms, 50) ms, then reads at most 1500 bytes; 0 ms does not wait.
    // Empty: nothing arrived. The view stays valid until the next call.
    Result<std::span<const std::uint8_t>> tcp_read_timeout(std::uint32_t ms);

    // What has arrived, without waiting; end of stream fails with kDeviceClosedText.
    Result<std::span<const std::uint8_t>> tcp_read_available();

  private:
    platform::TcpSocket socket_;
    std::array<std::uint8_t, 1500> buf_{};
};

}  // namespace vornek
