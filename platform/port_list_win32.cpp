// clang-format off
#include <initguid.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "platform/os_error_win32.hpp"
#include "platform/port_list.hpp"
#include "platform/usb_instance_id.hpp"

namespace vornek::platform {
namespace {

// Owns a SetupAPI device information set.
class DeviceSet {
  public:
    explicit DeviceSet(HDEVINFO h) : h_(h) {}
    // A copy would destroy the same set a second time.
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    ~DeviceSet() {
        if (h_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h_);
    }
    HDEVINFO get() const { return h_; }

  private:
    HDEVINFO h_;
};

// The COMn name that the Ports class keeps in the device's registry key.
std::optional<std::string> port_name(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    wchar_t buf[256] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    const LONG r =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    // A value too long for buf ends here as well, since the query then returns ERROR_MORE_DATA.
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    const std::wstring name(buf);
    // Printer ports share the class.
    if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
        std::towupper(name[2]) != L'M')
        return std::nullopt;
    // A name that gets this far has at least four characters, which port_order relies on when it
    // skips the first three.
    return win32::narrow(name);
}

std::optional<std::string> instance_id(DEVINST node) {
    wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(node, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::nullopt;
    return win32::narrow(buf);
}

// The product string the device itself reported on the bus.
std::optional<std::string> bus_description(DEVINST node) {
    wchar_t buf[512] = {};
    ULONG size = sizeof buf - sizeof(wchar_t);
    DEVPROPTYPE type = 0;
    // A device without this property, or with one too long for buf, simply has no product text.
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                 reinterpret_cast<PBYTE>(buf), &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
        return std::nullopt;
    return win32::narrow(buf);
}

// Takes the vendor and product IDs from the node's own instance ID; an ID that does not parse as
// USB means the port is not a USB one. For one interface of a composite device, the serial number
// and product text come from the parent node, which stands for the whole device.
std::optional<UsbPortInfo> usb_info(DEVINST node) {
    const auto id = instance_id(node);
    if (!id) return std::nullopt;
    auto parsed = parse_usb_instance_id(*id);
    if (!parsed) return std::nullopt;
    DEVINST device = node;
    if (parsed->composite_interface) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
            device = parent;
            const auto parent_id = instance_id(parent);
            const auto whole = parent_id ? parse_usb_instance_id(*parent_id) : std::nullopt;
            // The parent's serial number replaces the interface's even when it is absent. If the
            // parent's ID cannot be read or parsed, the interface's own value stays.
            if (whole) parsed->serial_number = whole->serial_number;
        }
    }
    return UsbPortInfo{parsed->vendor_id, parsed->product_id, parsed->serial_number,
                       bus_description(device)};
}

// COM2 before COM10: the digits compare as numbers.
bool port_order(const PortInfo& a, const PortInfo& b) {
    // Skips "COM" and reads the digits: "COM10" gives 10.
    const auto number = [](const std::string& n) {
        return std::strtoul(n.c_str() + 3, nullptr, 10);
    };
    const auto na = number(a.name);
    const auto nb = number(b.name);
    // Equal numbers, as in COM07 and COM7, fall back to the text so that the order stays definite.
    if (na != nb) return na < nb;
    return a.name < b.name;
}

}  // namespace

Result<std::vector<PortInfo>> list_serial_ports() {
    // DIGCF_PRESENT leaves out ports that Windows remembers but that are not plugged in now.
    DeviceSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
    if (set.get() == INVALID_HANDLE_VALUE) return fail(win32::last_error().text);
    std::vector<PortInfo> ports;
    SP_DEVINFO_DATA dev{};
    // SetupAPI checks this size and refuses the structure if it is not set before the first call.
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &dev); ++i) {
        auto name = port_name(set.get(), dev);
        // A device without a COM name is passed over and does not fail the list.
        if (!name) continue;
        ports.push_back(PortInfo{std::move(*name), usb_info(dev.DevInst)});
    }
    // The enumeration returns false both at its end and on an error, and the last-error code tells
    // them apart. It has to be read before any other system call can replace it.
    if (const DWORD e = GetLastError(); e != ERROR_NO_MORE_ITEMS)
        return fail(win32::error_from_code(e).text);
    std::sort(ports.begin(), ports.end(), port_order);
    return ports;
}

}  // namespace vornek::platform
