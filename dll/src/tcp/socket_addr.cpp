/*
 * Converts socket addresses between text, SocketAddr and the platform's endpoint type. The IPv4
 * and IPv6 parsers are built from small ones for decimals and hex groups, and the public functions
 * add the port and family. Address bytes are kept most significant first in one 16-byte array, of
 * which IPv4 uses the first four. A parser may have written part of its output before it fails, so
 * the result counts only when it returns true.
 */
#include "tcp/socket_addr.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vornek {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal without sign or leading zeros (a lone "0" is fine), at most `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    // Ten digits at most keep the 64-bit sum from overflowing before it is compared with max.
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
    // Leading zeros are harmless in a port ("03542"), unlike in an octet.
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    // The zeros are gone by now, so "00080" is 80, and "0" is accepted as port 0.
    auto v = parse_decimal(s, 65535);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

bool parse_v4(std::string_view s, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        const auto dot = s.find('.');
        const bool last = i == 3;
        // The first three parts need a dot after them and the fourth must have none: "1.2.3" fails
        // at its third part, "1.2.3.4.5" at its fourth.
        if (last != (dot == std::string_view::npos)) return false;
        const auto part = last ? s : s.substr(0, dot);
        const auto v = parse_decimal(part, 255);
        if (!v || part.size() > 3) return false;
        out[i] = static_cast<std::uint8_t>(*v);
        if (!last) s.remove_prefix(dot + 1);
    }
    return true;
}

// Groups of up to four hex digits split by ':'; empty input gives no groups.
bool parse_groups(std::string_view s, std::uint16_t* out, int& count, int max, bool allow_v4) {
    count = 0;
    if (s.empty()) return true;
    for (;;) {
        const auto colon = s.find(':');
        const auto part = s.substr(0, colon);
        if (colon == std::string_view::npos && allow_v4 && part.find('.') != part.npos) {
            std::uint8_t v4[4];
            if (count + 2 > max || !parse_v4(part, v4)) return false;
            out[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
            out[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
            return true;
        }
        // An empty part means a stray or trailing colon. Four digits at most keep v within 16
        // bits.
        if (part.empty() || part.size() > 4 || count >= max) return false;
        int v = 0;
        for (char c : part) {
            const int h = hex_value(c);
            if (h < 0) return false;
            v = v * 16 + h;
        }
        out[count++] = static_cast<std::uint16_t>(v);
        if (colon == std::string_view::npos) return true;
        s.remove_prefix(colon + 1);
    }
}

bool parse_v6(std::string_view s, std::uint8_t* out) {
    std::uint16_t head[8], tail[8];
    int nh = 0, nt = 0;
    const auto gap = s.find("::");
    if (gap == std::string_view::npos) {
        // Without "::" nothing can be filled in, so exactly eight groups are needed.
        if (!parse_groups(s, head, nh, 8, true) || nh != 8) return false;
    } else {
        const auto right = s.substr(gap + 2);
        if (right.find("::") != right.npos) return false;
        // "::" stands for at least one zero group.
        if (!parse_groups(s.substr(0, gap), head, nh, 7, false)) return false;
        // The right side gets what the left side leaves of seven groups, which also keeps the two
        // copies below from overlapping.
        if (!parse_groups(right, tail, nt, 7 - nh, true)) return false;
    }
    std::uint16_t groups[8] = {};
    std::copy(head, head + nh, groups);
    // The tail is aligned to the end, and the groups between stay zero: "fe80::1" puts fe80 in
    // group 0 and 1 in group 7.
    std::copy(tail, tail + nt, groups + 8 - nt);
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return true;
}

std::string format_v6(const std::array<std::uint8_t, 16>& ip) {
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
    const bool mapped =
        g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
    if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", ip[12], ip[13], ip[14], ip[15]);
    // The longest run of two or more zero groups becomes "::", the first one on a tie.
    int best = -1, best_len = 1;
    // A run must beat best_len, which starts at 1, so a single zero group is written out and the
    // first of two equal runs is kept.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // The loop's own ++i supplies the last step over the run.
            i += best_len - 1;
            continue;
        }
        // No colon is added after "::". For 2001:db8::1 the run covers groups 2 to 6, and group 7
        // follows it directly.
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", g[i]);
    }
    return out;
}

}  // namespace

SocketAddr SocketAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                          std::uint16_t port) {
    SocketAddr s;
    s.ip[0] = a;
    s.ip[1] = b;
    s.ip[2] = c;
    s.ip[3] = d;
    s.port = port;
    return s;
}

SocketAddr unit_access_point() {
    return SocketAddr::v4(192, 168, 4, 1, kDefaultTcpPort);
}

std::optional<SocketAddr> parse_ip_addr(std::string_view text, std::uint16_t port) {
    SocketAddr a;
    a.port = port;
    if (parse_v4(text, a.ip.data())) return a;
    // Bytes left by the failed IPv4 attempt do no harm, because a successful parse_v6 writes all
    // 16.
    a.family = SocketAddr::Family::v6;
    if (parse_v6(text, a.ip.data())) return a;
    return std::nullopt;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:80" the bracket closes at index 4, so the address is the 3 characters from
        // index 1 and the port starts at index 6.
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        const auto port = parse_port(text.substr(close + 2));
        SocketAddr a;
        a.family = SocketAddr::Family::v6;
        if (!port || !parse_v6(text.substr(1, close - 1), a.ip.data())) return std::nullopt;
        a.port = *port;
        return a;
    }
    // Without brackets only IPv4 is accepted, since the last colon of an IPv6 address could not be
    // told from a port separator. "fe80::1" fails here and is left to parse_ip_addr.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    SocketAddr a;
    if (!port || !parse_v4(text.substr(0, colon), a.ip.data())) return std::nullopt;
    a.port = *port;
    return a;
}

// IPv6 is put in brackets, the form parse_socket_addr reads back. Flow info and scope id are not
// printed.
std::string to_string(const SocketAddr& addr) {
    if (addr.family == SocketAddr::Family::v6)
        return fmt::format("[{}]:{}", format_v6(addr.ip), addr.port);
    return fmt::format("{}.{}.{}.{}:{}", addr.ip[0], addr.ip[1], addr.ip[2], addr.ip[3], addr.port);
}

// The whole address array is copied for both families; ipv6 tells the receiver how to read it.
platform::Endpoint to_endpoint(const SocketAddr& addr) {
    platform::Endpoint e;
    e.ipv6 = addr.family == SocketAddr::Family::v6;
    e.ip = addr.ip;
    e.port = addr.port;
    e.flowinfo = addr.flowinfo;
    e.scope_id = addr.scope_id;
    return e;
}

}  // namespace vornek
