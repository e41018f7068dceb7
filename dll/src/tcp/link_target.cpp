/*
 * Sorts a target text into serial port name or TCP address; parse_tcp_target rules out port names
 * first, so no text counts as both.
 */
#include "tcp/link_target.hpp"

#include "common/text.hpp"

namespace vornek {

bool is_com_port_name(std::string_view text) {
    std::string_view t = trim(text);
    constexpr std::string_view dev = "/dev/";
    if (t.substr(0, dev.size()) == dev) return t.size() > dev.size();
    constexpr std::string_view device_ns = "\\\\.\\";
    if (t.substr(0, device_ns.size()) == device_ns) t.remove_prefix(device_ns.size());
    // Four characters guarantee a digit after "com", so "COM" alone fails.
    if (t.size() < 4 || !iequals_ascii(t.substr(0, 3), "com")) return false;
    for (char c : t.substr(3)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<SocketAddr> parse_tcp_target(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || is_com_port_name(t)) return std::nullopt;
    const std::string word = ascii_lower(t);
    if (word == "wifi" || word == "softap" || word == "ap" || word == "tcp")
        return unit_access_point();
    // An address with a port is tried first; a bare one gets the default port.
    if (auto a = parse_socket_addr(t)) return a;
    return parse_ip_addr(t, kDefaultTcpPort);
}

}  // namespace vornek
