/*
 * Turns proxy settings into an address with an explicit scheme and port. choose_proxy asks the
 * caller's lookup for a fixed list of names in order and gives each value it finds to
 * proxy_address. That function cuts off the scheme, one trailing slash and the user part, and
 * leaves host and port to split_host_port. A value that does not fit counts as absent, so the next
 * name gets its turn.
 */
#include "update/proxy.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace vornek::update {
namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '~' || c == '%';
}

bool valid_port(std::string_view p) {
    // Five digits at most keep v below 100000, so it cannot overflow.
    if (p.empty() || p.size() > 5) return false;
    unsigned v = 0;
    for (const char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v >= 1 && v <= 65535;
}

// "host[:port]" or "[v6][:port]"; splits it when well-formed.
bool split_host_port(std::string_view s, std::string_view& host, std::string_view& port) {
    std::string_view after;
    if (!s.empty() && s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        // The brackets stay part of the host, so a port can be appended directly.
        host = s.substr(0, close + 1);
        for (const char c : host.substr(1, close - 1))
            if (!(is_host_char(c) || c == ':')) return false;
        after = s.substr(close + 1);
    } else {
        const std::size_t colon = s.find(':');
        host = s.substr(0, colon);
        if (host.empty()) return false;
        for (const char c : host)
            if (!is_host_char(c)) return false;
        // Starts at the first colon: "a:1:2" leaves the port "1:2", which valid_port refuses, so
        // an IPv6 address needs brackets.
        after = colon == std::string_view::npos ? std::string_view{} : s.substr(colon);
    }
    // No port at all is fine and left to the caller, but a bare "host:" fails in valid_port.
    if (after.empty()) {
        port = {};
        return true;
    }
    if (after.front() != ':') return false;
    port = after.substr(1);
    return valid_port(port);
}

}  // namespace

std::optional<std::string> proxy_address(std::string_view value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    std::string scheme = "http";
    std::string_view rest = value;
    const std::size_t sep = value.find("://");
    if (sep != std::string_view::npos) {
        scheme = ascii_lower(value.substr(0, sep));
        rest = value.substr(sep + 3);
    }
    const bool socks =
        scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
    if (!socks && scheme != "http") return std::nullopt;
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view user;
    // The last '@' divides, so earlier ones stay in the user part. user keeps its '@', and a size
    // of 1 means nothing stood before it.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        user = rest.substr(0, at + 1);
        rest = rest.substr(at + 1);
        if (user.size() == 1) return std::nullopt;
    }
    std::string_view host, port;
    if (!split_host_port(rest, host, port)) return std::nullopt;
    if (port.empty()) port = socks ? "1080" : "80";
    return fmt::format("{}://{}{}:{}", scheme, user, host, port);
}

std::optional<std::string> choose_proxy(const EnvLookup& lookup) {
    static const char* const kNames[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                         "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : kNames) {
        const std::optional<std::string> value = lookup(name);
        if (!value) continue;
        if (auto address = proxy_address(*value)) return address;
    }
    return std::nullopt;
}

}  // namespace vornek::update
