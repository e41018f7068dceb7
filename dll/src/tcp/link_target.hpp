#pragma once
// What a target text names: a TCP address or a serial port.

#include <optional>
#include <string_view>

#include "tcp/socket_addr.hpp"

namespace vornek {

// A socket address, the unit's access point for "wifi", "softap", "ap" or "tcp" (any
// case, blanks around allowed), or nothing (COM names, host names, blank text).
std::optional<SocketAddr> parse_tcp_target(std::string_view text);

// "COM" and digits in any case, optionally behind "\\.\", or any path behind "/dev/".
bool is_com_port_name(std::string_view text);

}  // namespace vornek
