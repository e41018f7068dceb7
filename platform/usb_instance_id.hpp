#pragma once
// Reading a Windows device instance id such as USB\VID_303A&PID_83AA\0123 or, for one
// interface of a composite device, USB\VID_303A&PID_83AA&MI_00\6&1A2B3C&0&0000.
// Plain text work, kept apart from the SetupAPI calls so it is testable anywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornek::platform {

struct UsbInstanceId {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    // An interface of a composite device: its parent node is the USB device proper,
    // which holds the serial number and the product text.
    bool composite_interface = false;
    // The device's own serial number; none when the system made the last part up.
    std::optional<std::string> serial_number;
};

namespace usb_id_detail {

inline std::optional<std::uint16_t> hex4(std::string_view s) {
    if (s.size() != 4) return std::nullopt;
    std::uint16_t v = 0;
    for (const char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = static_cast<std::uint16_t>(v * 16 + d);
    }
    return v;
}

inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace usb_id_detail

// The USB identity in an instance id of the USB bus; nothing for other buses or when the
// vendor or product id is missing or malformed.
inline std::optional<UsbInstanceId> parse_usb_instance_id(std::string_view id) {
    using namespace usb_id_detail;
    if (!starts_with_nocase(id, "USB\\")) return std::nullopt;
    const std::size_t first = 3;
    const std::size_t second = id.find('\\', first + 1);
    const std::string_view hardware = id.substr(first + 1, second - first - 1);
    std::optional<std::uint16_t> vid, pid;
    UsbInstanceId out;
    for (std::size_t pos = 0; pos <= hardware.size();) {
        std::size_t end = hardware.find('&', pos);
        if (end == std::string_view::npos) end = hardware.size();
        const std::string_view token = hardware.substr(pos, end - pos);
        if (starts_with_nocase(token, "VID_"))
            vid = hex4(token.substr(4));
        else if (starts_with_nocase(token, "PID_"))
            pid = hex4(token.substr(4));
        else if (starts_with_nocase(token, "MI_"))
            out.composite_interface = true;
        pos = end + 1;
    }
    if (!vid || !pid) return std::nullopt;
    out.vendor_id = *vid;
    out.product_id = *pid;
    if (second != std::string_view::npos && !out.composite_interface) {
        const std::string_view last = id.substr(second + 1);
        // Made-up ids of devices without a serial number hold '&'.
        if (!last.empty() && last.find('&') == std::string_view::npos &&
            last.find('\\') == std::string_view::npos)
            out.serial_number = std::string(last);
    }
    return out;
}

}  // namespace vornek::platform
