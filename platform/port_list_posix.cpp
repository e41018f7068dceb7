/*
 * Builds the port list from sysfs: an entry of class/tty with a device behind it becomes a /dev
 * name, and its resolved device path is climbed folder by folder to find the USB identity. The
 * root is made canonical first, because the climb compares it with canonical device paths. A port
 * without readable USB data is still listed, just without that part, whereas a root or tty folder
 * that cannot be opened fails the call.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/port_list.hpp"

namespace vornek::platform {
namespace {

namespace fs = std::filesystem;

// One line of a sysfs attribute file, without its line end; nothing if unreadable.
std::optional<std::string> read_attr(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Text of one to four characters that parses as hex to its end: "2341" gives 0x2341, while
// "12345", "12g" or an empty file gives nothing.
std::optional<std::uint16_t> read_hex16(const fs::path& file) {
    const auto text = read_attr(file);
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text->c_str(), &end, 16);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// Compares whole path components, so /sys2 is not within /sys. The root counts as within itself,
// which is why usb_info tests for it separately.
bool is_within(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

// The USB device a tty hangs off: the nearest folder above it, inside the sysfs root,
// that holds idVendor. Interfaces (1-1:1.0) lie between the tty and it.
std::optional<UsbPortInfo> usb_info(const fs::path& device, const fs::path& root) {
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec) return std::nullopt;
    for (; is_within(dir, root) && dir != root; dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec)) continue;
        const auto vid = read_hex16(dir / "idVendor");
        const auto pid = read_hex16(dir / "idProduct");
        // The nearest idVendor decides. Climbing on would reach the hub above, which has IDs of
        // its own.
        if (!vid || !pid) return std::nullopt;
        return UsbPortInfo{*vid, *pid, read_attr(dir / "serial"), read_attr(dir / "product")};
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<PortInfo>> list_serial_ports_in(const std::string& sysfs_root) {
    std::error_code ec;
    const fs::path root = fs::canonical(sysfs_root, ec);
    if (ec) return fail(ec.message());
    fs::directory_iterator it(root / "class" / "tty", ec);
    if (ec) return fail(ec.message());
    std::vector<PortInfo> ports;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        // Virtual terminals and pseudo-terminals have no device behind them.
        const fs::path device = it->path() / "device";
        if (!fs::exists(device, ec)) continue;
        const std::string name = it->path().filename().string();
        ports.push_back(PortInfo{"/dev/" + name, usb_info(device, root)});
    }
    // Plain string order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

Result<std::vector<PortInfo>> list_serial_ports() {
    return list_serial_ports_in("/sys");
}

}  // namespace vornek::platform
