/*
 * Picks the units out of a serial port list and puts the surest matches first.
 */
#include "discover/find_units.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace vornek {
namespace {

// The match ignores case; a port without product text does not match.
bool product_names_unit(const std::optional<std::string>& product) {
    return product && ascii_upper(*product).find("VORNEK") != std::string::npos;
}

}  // namespace

std::vector<UsbUnitPort> find_units(const PortLister& lister) {
    auto listed = lister();
    if (!listed) return {};
    std::vector<UsbUnitPort> units;
    for (const auto& port : listed.value()) {
        // The vendor id is required in both cases, so product text alone does not qualify a port.
        if (!port.usb || port.usb->vendor_id != kUnitVendorId) continue;
        const bool by_pid = port.usb->product_id == kUnitProductId;
        if (!by_pid && !product_names_unit(port.usb->product)) continue;
        units.push_back(UsbUnitPort{port.name, port.usb->serial_number, by_pid});
    }
    // Stability keeps the lister's order within each group: text match A, then id matches B and C,
    // gives B, C, A.
    std::stable_sort(units.begin(), units.end(), [](const UsbUnitPort& a, const UsbUnitPort& b) {
        return a.matched_by_pid && !b.matched_by_pid;
    });
    return units;
}

std::vector<UsbUnitPort> find_units() {
    return find_units([] { return platform::list_serial_ports(); });
}

}  // namespace vornek
