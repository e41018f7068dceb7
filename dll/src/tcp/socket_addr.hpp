#pragma once
// IPv4 / IPv6 socket addresses: our own parser and formatter, no name resolution.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tcp_socket.hpp"

namespace vornek {

inline constexpr std::uint16_t kDefaultTcpPort = 3542;

struct SocketAddr {
    enum class Family : std::uint8_t { v4, v6 };

    Family family = Family::v4;
    std::array<std::uint8_t, 16> ip{};  // v4 uses the first 4 bytes, the rest stay 0
    std::uint16_t port = 0;
    std::uint32_t flowinfo = 0;  // v6 only
    std::uint32_t scope_id = 0;  // v6 only

    static SocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                         std::uint16_t port);

    bool operator==(const SocketAddr&) const = default;
};

// The unit's own access point, 192.168.4.1:3542.
SocketAddr unit_access_point();

// "a.b.c.d:port" or "[v6]:port". Decimal octets without leading zeros, port 0..65535.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

// A bare "a.b.c.d" or IPv6 address (no brackets), given `port`.
std::optional<SocketAddr> parse_ip_addr(std::string_view text, std::uint16_t port);

// "192.168.4.1:3542", "[::1]:3542" (IPv6 in its shortest lower-case form).
std::string to_string(const SocketAddr& addr);

platform::Endpoint to_endpoint(const SocketAddr& addr);

}  // namespace vornek
