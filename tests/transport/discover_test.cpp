/*
 * Checks how USB serial ports are recognised as units and which system error codes a serial read
 * treats as a timeout. The port tests pass hand-made listings to find_units() through a callback,
 * so no hardware is needed. The timeout test runs plain numbers through the Windows code
 * classifier and then through is_read_timeout().
 */
#include <gtest/gtest.h>

#include <vector>

#include "discover/find_units.hpp"
#include "discover/serial_link.hpp"
#include "platform/os_error.hpp"

namespace vornek {
namespace {

using platform::PortInfo;
using platform::UsbPortInfo;

PortInfo usb(std::string name, std::uint16_t vid, std::uint16_t pid,
             std::optional<std::string> product = std::nullopt,
             std::optional<std::string> serial = std::nullopt) {
    // The helper takes product before serial, while UsbPortInfo is filled with serial first;
    // swapping them here would still compile.
    return PortInfo{std::move(name), UsbPortInfo{vid, pid, std::move(serial), std::move(product)}};
}

// The lambda refers to the parameter, which outlives the find_units() call, and each call of it
// returns a copy of the list.
std::vector<UsbUnitPort> find_in(std::vector<PortInfo> ports) {
    return find_units([&] { return Result<std::vector<PortInfo>>(ports); });
}

TEST(FindUnits, WhichPortsCount) {
    struct Case {
        const char* what;
        PortInfo port;
        bool found;
        bool by_pid;
    };
    // Vendor 0x303A is required in every match. Then either product id 0x83AA or a product text
    // containing "vornek" in any ASCII case is enough. When both could apply, the id decides
    // matched_by_pid.
    const Case cases[] = {
        {"product id, no product text", usb("COM7", 0x303A, 0x83AA), true, true},
        {"product id and unrelated text", usb("COM7", 0x303A, 0x83AA, "Other"), true, true},
        {"text in lower case", usb("COM7", 0x303A, 0x1001, "vornek flasher"), true, false},
        {"text inside a longer text", usb("COM7", 0x303A, 0x1001, "My VorNek-2"), true, false},
        {"text with another vendor", usb("COM7", 0x303B, 0x1001, "vornek flasher"), false, false},
        {"product id with another vendor", usb("COM7", 0x303B, 0x83AA), false, false},
        {"other product, no text", usb("COM7", 0x303A, 0x1001), false, false},
        {"text shorter than the word", usb("COM7", 0x303A, 0x1001, "VORNE"), false, false},
        {"non-ASCII letters are not folded", usb("COM7", 0x303A, 0x1001, "v\xC3\xB6rnek"), false,
         false},
        {"not on USB", PortInfo{"COM1", std::nullopt}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto units = find_in({c.port});
        // ASSERT rather than EXPECT, because units[0] is read below and must exist.
        ASSERT_EQ(units.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(units[0].port_name, "COM7");
            EXPECT_EQ(units[0].matched_by_pid, c.by_pid);
        }
    }
}

// Two groups, each in listing order: COM5 and COM9 match by id and move ahead of COM3 and COM2,
// which match by text. COM2 staying behind COM3 shows that names are not sorted. COM4 is not on
// USB and drops out.
TEST(FindUnits, ProductIdMatchesComeFirstOtherwiseListOrderKept) {
    const auto units = find_in({
        usb("COM3", 0x303A, 0x1001, "VORNEK", "T1"),
        PortInfo{"COM4", std::nullopt},
        usb("COM5", 0x303A, 0x83AA, std::nullopt, "P1"),
        usb("COM2", 0x303A, 0x1002, "Vornek", "T2"),
        usb("COM9", 0x303A, 0x83AA, std::nullopt, std::nullopt),
    });
    const std::vector<UsbUnitPort> want{
        {"COM5", "P1", true},
        {"COM9", std::nullopt, true},
        {"COM3", "T1", false},
        {"COM2", "T2", false},
    };
    EXPECT_EQ(units, want);
}

// A listing error is not passed on: the caller sees the same empty result as with no ports.
TEST(FindUnits, FailedOrEmptyListingGivesNoUnits) {
    EXPECT_TRUE(find_units([] { return Result<std::vector<PortInfo>>(fail("no sysfs")); }).empty());
    EXPECT_TRUE(find_in({}).empty());
}

TEST(ReadTimeout, WindowsCodesThatMeanNothingArrived) {
    const int timed_out[] = {121,  258,  594,  995,  1053,  1121,  1460,  5910, 7012,
                             7040, 8014, 8226, 9705, 10060, 13805, 15402, 15403};
    for (int code : timed_out) {
        SCOPED_TRACE(code);
        EXPECT_EQ(platform::classify_windows_code(code), platform::ErrorKind::timed_out);
        EXPECT_TRUE(is_read_timeout({code, platform::classify_windows_code(code), "t"}));
    }
    // Neighbours of listed codes, a vanished device (22, 1167) and would-block stay failures
    // for a serial read.
    const int failures[] = {0, 5, 22, 120, 122, 996, 997, 1167, 10035, 10054, 10061, 15404};
    for (int code : failures) {
        SCOPED_TRACE(code);
        EXPECT_NE(platform::classify_windows_code(code), platform::ErrorKind::timed_out);
        EXPECT_FALSE(is_read_timeout({code, platform::classify_windows_code(code), "t"}));
    }
    // The loop above only rules out timed_out; these two pin the exact kind, which
    // is_read_timeout() does not accept.
    EXPECT_EQ(platform::classify_windows_code(10035), platform::ErrorKind::would_block);
    EXPECT_EQ(platform::classify_windows_code(997), platform::ErrorKind::would_block);
}

}  // namespace
}  // namespace vornek
