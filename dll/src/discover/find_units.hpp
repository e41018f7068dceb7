#pragma once
// USB unit discovery: which serial ports are units, in the order the driver picks them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/port_list.hpp"

namespace vornek {

inline constexpr std::uint16_t kUnitVendorId = 0x303A;
inline constexpr std::uint16_t kUnitProductId = 0x83AA;

struct UsbUnitPort {
    std::string port_name;
    std::optional<std::string> serial_number;
    bool matched_by_pid = false;  // false: accepted for its product text only

    bool operator==(const UsbUnitPort&) const = default;
};

using PortLister = std::function<Result<std::vector<platform::PortInfo>>()>;

// The units among the listed ports: product-id matches first, each group in the
// lister's order. A failed listing gives an empty list. Keeps no state.
std::vector<UsbUnitPort> find_units(const PortLister& lister);
std::vector<UsbUnitPort> find_units();  // the platform's lister

}  // namespace vornek
