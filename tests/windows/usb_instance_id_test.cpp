// Reading the USB identity out of Windows device instance ids (the port listing's text work).

#include "platform/usb_instance_id.hpp"

#include <gtest/gtest.h>

namespace vornek::platform {
namespace {

struct Case {
    const char* id;
    bool usb;
    std::uint16_t vid;
    std::uint16_t pid;
    bool composite;
    const char* serial;  // null: none
};

class UsbInstanceIdCase : public ::testing::TestWithParam<Case> {};

TEST_P(UsbInstanceIdCase, Parses) {
    const Case& c = GetParam();
    const auto got = parse_usb_instance_id(c.id);
    ASSERT_EQ(got.has_value(), c.usb) << c.id;
    if (!got) return;
    EXPECT_EQ(got->vendor_id, c.vid);
    EXPECT_EQ(got->product_id, c.pid);
    EXPECT_EQ(got->composite_interface, c.composite);
    if (c.serial == nullptr) {
        EXPECT_FALSE(got->serial_number.has_value()) << *got->serial_number;
    } else {
        EXPECT_EQ(got->serial_number, std::optional<std::string>(c.serial));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, UsbInstanceIdCase,
    ::testing::Values(
        // A whole device: the last part is its serial number.
        Case{"USB\\VID_303A&PID_83AA\\VK0123456789", true, 0x303A, 0x83AA, false, "VK0123456789"},
        // One interface of a composite device: the serial is its parent's, not this part.
        Case{"USB\\VID_303A&PID_83AA&MI_00\\6&1A2B3C4D&0&0000", true, 0x303A, 0x83AA, true,
             nullptr},
        // Without a serial number the system makes up a part holding '&'.
        Case{"USB\\VID_303A&PID_1001\\5&2B3C4D5E&0&1", true, 0x303A, 0x1001, false, nullptr},
        // Letter case of the bus, the keys and the hex digits does not matter.
        Case{"usb\\vid_303a&pid_83aa\\abc", true, 0x303A, 0x83AA, false, "abc"},
        Case{"USB\\VID_303A&PID_83AA", true, 0x303A, 0x83AA, false, nullptr},
        // Not the USB bus, or no usable ids.
        Case{"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", false, 0, 0, false, nullptr},
        Case{"ACPI\\PNP0501\\1", false, 0, 0, false, nullptr},
        Case{"USB\\ROOT_HUB30\\4&1234&0&0", false, 0, 0, false, nullptr},
        Case{"USB\\VID_303A\\X1", false, 0, 0, false, nullptr},
        Case{"USB\\VID_30G1&PID_83AA\\X1", false, 0, 0, false, nullptr},
        Case{"USB\\VID_303&PID_83AA\\X1", false, 0, 0, false, nullptr},
        Case{"", false, 0, 0, false, nullptr}));

}  // namespace
}  // namespace vornek::platform
