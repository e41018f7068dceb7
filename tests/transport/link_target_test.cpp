/*
 * Checks how user text is turned into a TCP address, how serial port names are told apart from it
 * and how addresses are printed. Most cases go through target_text(), which parses and prints
 * again, so a wrong expectation may come from either half. The later tests look at address fields
 * and at the formatter directly to separate the two.
 */
#include "tcp/link_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tcp/socket_addr.hpp"

namespace vornek {
namespace {

// The address as text, or "-" for none: keeps the tables readable.
std::string target_text(std::string_view t) {
    const auto a = parse_tcp_target(t);
    return a ? to_string(*a) : "-";
}

TEST(ParseTcpTarget, Table) {
    struct Case {
        std::string_view text;
        const char* want;
    };
    // A missing port becomes 3542, and a given one must be plain digits from 0 to 65535. Bare IPv6
    // cannot carry a port: in "fe80::1:2" the 2 is the last group. Brackets therefore require one,
    // and "[::1]" alone is refused. Output is normalised: hex digits turn to lower case and the
    // first of two equal zero runs is shortened.
    const Case cases[] = {
        // The unit's access point, by word, in any case, with blanks around.
        {"wifi", "192.168.4.1:3542"},
        {"WiFi", "192.168.4.1:3542"},
        {"  ap \t", "192.168.4.1:3542"},
        {"SoftAP", "192.168.4.1:3542"},
        {"TCP", "192.168.4.1:3542"},
        {"\xC2\xA0wifi\xE2\x80\x83", "192.168.4.1:3542"},  // Unicode blanks
        {"wi fi", "-"},
        {"wifi1", "-"},
        // IPv4, bare and with a port.
        {"192.168.4.20", "192.168.4.20:3542"},
        {"192.168.4.20:4000", "192.168.4.20:4000"},
        {" 127.0.0.1:0 ", "127.0.0.1:0"},
        {"10.0.0.1:65535", "10.0.0.1:65535"},
        {"10.0.0.1:65536", "-"},
        {"10.0.0.1:", "-"},
        {"10.0.0.1:port", "-"},
        {"10.0.0.1:+80", "-"},
        {"10.0.0.1:-1", "-"},
        {"10.0.0.1:80x", "-"},
        {"10.0.0.1: 80", "-"},
        {"256.0.0.1", "-"},
        {"1.2.3", "-"},
        {"1.2.3.4.5", "-"},
        {"1..3.4", "-"},
        {"01.2.3.4", "-"},  // would be octal to some parsers
        // IPv6, bare and bracketed.
        {"::1", "[::1]:3542"},
        {"[::1]:3542", "[::1]:3542"},
        {"[::1]:0", "[::1]:0"},
        {"[::1]:65536", "-"},
        {"[::1]", "-"},
        {"[::1]:", "-"},
        {"[::1]:x", "-"},
        {"fe80::1:2", "[fe80::1:2]:3542"},
        {"[2001:DB8::A]:80", "[2001:db8::a]:80"},
        {"2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]:3542"},
        {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]:3542"},
        {"1:0:3:4:5:6:7:8", "[1:0:3:4:5:6:7:8]:3542"},  // a single zero group stays
        {"::ffff:192.168.4.1", "[::ffff:192.168.4.1]:3542"},
        {"[::ffff:10.1.2.3]:9", "[::ffff:10.1.2.3]:9"},
        {"::", "[::]:3542"},
        {"1:2:3:4:5:6:7:8:9", "-"},
        {"1:2:3:4:5:6:7", "-"},
        {"1::2::3", "-"},
        {"12345::1", "-"},
        {"::g", "-"},
        {":1", "-"},
        {"1:", "-"},
        {"1:2:3:4:5:6:7::8", "-"},  // "::" must stand for at least one group
        {"::1:2:3:4:5:6:7:8", "-"},
        // Not addresses.
        {"COM3", "-"},
        {"com12", "-"},
        {"\\\\.\\COM3", "-"},
        {"/dev/ttyACM0", "-"},
        {"/dev/", "-"},
        {"tty1", "-"},
        {"unit.local", "-"},
        {"unit.local:3542", "-"},
        {"localhost:80", "-"},
        {"", "-"},
        {"   ", "-"},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share one expectation.
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(target_text(c.text), c.want);
    }
}

TEST(ParseTcpTarget, AccessPointWordGivesTheUnitsAddress) {
    const auto a = parse_tcp_target("Ap");
    ASSERT_TRUE(a.has_value());
    // The literal address pins the value itself; comparing with unit_access_point() alone would
    // still pass if both changed together.
    EXPECT_EQ(*a, SocketAddr::v4(192, 168, 4, 1, 3542));
    EXPECT_EQ(*a, unit_access_point());
}

TEST(ParseTcpTarget, BareAndBracketedIpv6AreTheSameAddress) {
    const auto bare = parse_tcp_target("2001:db8::7");
    const auto bracketed = parse_tcp_target("[2001:db8::7]:3542");
    // Both must hold a value before they are dereferenced below.
    ASSERT_TRUE(bare && bracketed);
    EXPECT_EQ(*bare, *bracketed);
    EXPECT_EQ(bare->family, SocketAddr::Family::v6);
    EXPECT_EQ(bare->flowinfo, 0u);
    EXPECT_EQ(bare->scope_id, 0u);
    // The address bytes are stored most significant first: group 2001 fills bytes 0 and 1 as 20
    // 01, and the final 7 is in byte 15.
    EXPECT_EQ(bare->ip[0], 0x20);
    EXPECT_EQ(bare->ip[1], 0x01);
    EXPECT_EQ(bare->ip[15], 0x07);
}

TEST(IsComPortName, Table) {
    struct Case {
        std::string_view text;
        bool want;
    };
    // "COM\xD9\xA3" ends in an Arabic-Indic digit, which is not an ASCII digit.
    const Case cases[] = {
        {"COM3", true},        {"com12", true},        {"cOm1", true},         {" COM3 ", true},
        {"\\\\.\\COM3", true}, {"\\\\.\\com12", true}, {"/dev/ttyACM0", true}, {"/dev/x", true},
        {"/dev/ ttyS0", true}, {"COM", false},         {"COM3a", false},       {"COM-3", false},
        {"\\\\.\\COM", false}, {"\\\\.\\", false},     {"\\\\COM3", false},    {"/dev/", false},
        {"  /dev/  ", false},  {"/dev", false},        {"tty1", false},        {"ttyACM0", false},
        {"", false},           {"  ", false},          {"COM\xD9\xA3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(is_com_port_name(c.text), c.want);
    }
}

TEST(SocketAddrText, Formats) {
    EXPECT_EQ(to_string(unit_access_point()), "192.168.4.1:3542");
    EXPECT_EQ(to_string(*parse_ip_addr("::1", 3542)), "[::1]:3542");
    // The zero runs have lengths 2, 3 and 1; only the run of three becomes "::", the others are
    // written out.
    EXPECT_EQ(to_string(*parse_ip_addr("0:0:1:0:0:0:1:0", 1)), "[0:0:1::1:0]:1");    // longest run
    // Both runs have length 2, so the left one is shortened and the right one stays as 0:0.
    EXPECT_EQ(to_string(*parse_ip_addr("1:0:0:2:0:0:3:4", 1)), "[1::2:0:0:3:4]:1");  // first on tie
    // A run that reaches the end keeps both colons, with seven zero groups behind them.
    EXPECT_EQ(to_string(*parse_ip_addr("1::", 7)), "[1::]:7");
    EXPECT_EQ(to_string(*parse_ip_addr("0.0.0.0", 0)), "0.0.0.0:0");
}

}  // namespace
}  // namespace vornek
