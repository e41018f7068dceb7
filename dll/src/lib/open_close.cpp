/*
 * Opens and closes a device and keeps the PC's WiFi tuning in step with it. An open picks a link,
 * connects it, wraps it in a Device, checks that the unit answers, disconnects leftover channels
 * and then registers the device to obtain its DeviceID. Only TCP devices are listed in
 * WifiDevices, and that list tells a later close whether tuning has to be undone. System access
 * goes through OpenSeams, and failures return a status with the last-error text set.
 */
#include "lib/open_close.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "device/device.hpp"
#include "discover/serial_link.hpp"
#include "j2534/passthru.hpp"
#include "lib/last_error.hpp"
#include "lib/link_status.hpp"
#include "lib/registry.hpp"
#include "platform/env.hpp"
#include "platform/module_path.hpp"
#include "protocol/codes.hpp"
#include "tcp/tcp_link.hpp"
#include "wlan/shared_wifi_tuning.hpp"

namespace vornek::lib {
namespace {

constexpr std::uint32_t kPingTimeoutMs = 500;
constexpr std::uint32_t kCleanupTimeoutMs = 300;
constexpr std::uint8_t kCleanupChannels = 8;

// DeviceIDs of the devices opened over TCP, in opening order; their saved WiFi settings
// live in the shared tuning. Never destroyed.
struct WifiDevices {
    std::mutex lock;  // guards ids; never held with the registry or a device lock
    std::vector<std::uint32_t> ids;
};

WifiDevices& wifi_devices() {
    static WifiDevices* w = new WifiDevices();
    return *w;
}

// The separator depends on out being non-empty, so leading empty parts add none: "", "a", "b" with
// "; " gives "a; b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// over_wifi is true for TCP links; open_device uses it to skip the first drain and to start the
// WiFi tuning.
struct OpenedLink {
    std::unique_ptr<Transport> transport;
    std::string target;
    bool over_wifi = false;
};

// USB differs from a named port only in where the port name comes from; both then share the serial
// path below.
PtResult<OpenedLink> open_link(const LinkChoice& choice, const OpenSeams& seams) {
    if (choice.kind == LinkChoice::Kind::Refused) {
        set_last_error(choice.refusal);
        return PtFailure{ERR_DEVICE_NOT_CONNECTED};
    }
    if (choice.kind == LinkChoice::Kind::Tcp) {
        const std::string text = to_string(*choice.address);
        auto t = seams.connect_tcp(*choice.address);
        if (!t) {
            set_last_errorf(
                "{} could not be reached ({}): this PC must be joined to the "
                "device's WiFi access point",
                text, t.error());
            return PtFailure{ERR_DEVICE_NOT_CONNECTED};
        }
        return OpenedLink{std::move(t.value()), text, true};
    }
    std::string port = choice.port_name;
    if (choice.kind == LinkChoice::Kind::Usb) {
        const auto units = seams.find_units();
        if (units.empty()) {
            set_last_errorf("no VORNEK Flasher found (VID 0x{:04X}, PID 0x{:04X})", kUnitVendorId,
                            kUnitProductId);
            return PtFailure{ERR_DEVICE_NOT_CONNECTED};
        }
        // With several units attached, the first one listed is used.
        port = units.front().port_name;
    }
    auto t = seams.open_serial(port);
    if (!t) {
        set_last_errorf("{} could not be opened: {}", port, t.error());
        // A serial open failure is reported as in use whatever its cause; the text carries the
        // actual reason.
        return PtFailure{ERR_DEVICE_IN_USE};
    }
    return OpenedLink{std::move(t.value()), port, false};
}

// Makes sure the unit answers; a second ping after a drain covers a unit that was still
// busy with an earlier user's traffic.
std::uint32_t ping_unit(Device& device) {
    const auto ping = [&] { return device.request(0, cmd::PING, {}, kPingTimeoutMs); };
    auto reply = ping();
    // Only a time-out earns the drain and second ping; other errors are reported at once. A silent
    // unit therefore costs two waits of 500 ms plus the drain.
    if (!reply && reply.error().kind == LinkError::Kind::Timeout) {
        device.drain_link(20, 120);
        reply = ping();
        if (!reply && reply.error().kind == LinkError::Kind::Timeout) {
            set_last_errorf("{} did not answer a ping", device.target());
            return ERR_DEVICE_NOT_CONNECTED;
        }
    }
    if (!reply) return link_error_status(reply.error());
    return STATUS_NOERROR;
}

// Disconnects channels an earlier user may have left connected; stops at the first
// channel that gets no answer, since the rest would only wait as long.
void clear_channels(Device& device) {
    for (std::uint8_t ch = 1; ch <= kCleanupChannels; ++ch) {
        const auto r = device.request(ch, cmd::DISCONNECT, {}, kCleanupTimeoutMs);
        // An error status from the unit still counts as an answer, so the loop goes on to the next
        // channel. Without the early return a silent unit could hold up the open for 8 x 300 =
        // 2400 ms.
        if (!r && (r.error().kind == LinkError::Kind::Timeout ||
                   r.error().kind == LinkError::Kind::Failed))
            return;
    }
}

}  // namespace

const OpenSeams& system_seams() {
    static const OpenSeams* seams = new OpenSeams{
        [] { return find_units(); },
        [](const std::string& port) -> Result<std::unique_ptr<Transport>> {
            auto p = open_serial(port);
            if (!p) return std::move(p).take_error();
            // The concrete link is moved to the heap and handed on as a Transport, so open_link
            // treats serial and TCP alike.
            return std::unique_ptr<Transport>(std::make_unique<SerialLink>(std::move(*p)));
        },
        [](const SocketAddr& to) -> Result<std::unique_ptr<Transport>> {
            auto s = connect_tcp(to);
            if (!s) return std::move(s).take_error();
            return std::unique_ptr<Transport>(std::make_unique<TcpLink>(std::move(*s)));
        },
        [](std::uint32_t id) { return wlan::process_wifi_tuning().device_opened(id); },
        [](std::uint32_t id) { return wlan::process_wifi_tuning().device_closed(id); },
    };
    return *seams;
}

std::optional<std::string> config_beside(const std::string& library_path) {
    // The u8string makes path read the bytes as UTF-8; a plain string would be taken in the native
    // narrow encoding, which on Windows can garble non-ASCII folder names.
    const std::filesystem::path lib(std::u8string(library_path.begin(), library_path.end()));
    const std::filesystem::path folder = lib.parent_path();
    // A bare file name has no parent; going on would look in the current directory instead.
    if (folder.empty()) return std::nullopt;
    std::ifstream in(folder / "vornek_j2534.cfg", std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(), so an empty file still goes to the parser.
    if (in.bad()) return std::nullopt;
    return config_device_value(text);
}

TargetSources system_sources() {
    TargetSources s;
    s.env = platform::env_var("VORNEK_J2534_DEVICE");
    // Without a module path only the environment value is filled in.
    if (const auto path = platform::module_path()) {
        s.file_word = file_name_word(*path);
        s.config_value = config_beside(*path);
    }
    return s;
}

std::uint32_t open_device(const char* name, std::uint32_t& device_id, const OpenSeams& seams,
                          const std::function<TargetSources()>& sources) {
    auto link = open_link(select_link(name, sources), seams);
    if (!link) return link.status();
    const bool over_wifi = link->over_wifi;
    Device device(std::move(link->transport));
    device.set_target(std::move(link->target), over_wifi);
    // Serial input may still hold bytes from earlier traffic, which are cleared before the first
    // ping.
    if (!over_wifi) device.drain_link(20, 120);
    // A return here destroys the local Device; nothing has been registered and device_id is
    // untouched.
    if (const std::uint32_t st = ping_unit(device); st != STATUS_NOERROR) return st;
    clear_channels(device);

    // Registration comes after the ping and cleanup, so those run without the device lock while no
    // other thread can look the device up.
    device_id = register_device(std::move(device));
    // Must precede the WiFi step: set_last_error_if_empty would drop the warnings if an older text
    // were still in the slot.
    set_last_error("");
    if (over_wifi) {
        const auto warnings = seams.wifi_opened(device_id);
        if (!warnings.empty()) set_last_error_if_empty(join(warnings, "; "));
        WifiDevices& w = wifi_devices();
        std::lock_guard guard(w.lock);
        w.ids.push_back(device_id);
    }
    return STATUS_NOERROR;
}

std::uint32_t close_device_call(std::uint32_t device_id, const OpenSeams& seams) {
    // The registry removal decides who closes: a second close of the same id ends here, before the
    // WiFi list is touched.
    if (!close_device(device_id)) {
        set_last_error("unknown device handle");
        return ERR_INVALID_DEVICE_ID;
    }
    bool tuned = false;
    {
        WifiDevices& w = wifi_devices();
        std::lock_guard guard(w.lock);
        const auto it = std::find(w.ids.begin(), w.ids.end(), device_id);
        if (it != w.ids.end()) {
            // Find and erase share one lock, so a single caller sees tuned set. The callback runs
            // after the lock is released.
            w.ids.erase(it);
            tuned = true;
        }
    }
    if (tuned) {
        const auto warnings = seams.wifi_closed(device_id);
        if (!warnings.empty())
            set_last_error_if_empty("WiFi settings not put back: " + join(warnings, "; "));
    }
    return STATUS_NOERROR;
}

std::uint32_t device_target(std::uint32_t device_id, char* out, unsigned long size) {
    if (out == nullptr || size == 0) {
        set_last_error("pTarget is null or empty");
        return ERR_NULL_PARAMETER;
    }
    const auto entry = lookup_device(device_id);
    if (!entry) return entry.status();
    std::string target;
    {
        // The target is copied under the lock, and the host's buffer is written after it is
        // released.
        std::lock_guard guard(entry->holder->lock);
        target = entry->holder->device.target();
    }
    // A long target is cut and still succeeds: size 5 with "COM12" copies 4 bytes, giving "COM1"
    // and the NUL.
    const std::size_t n = std::min<std::size_t>(size - 1, target.size());
    std::memcpy(out, target.data(), n);
    out[n] = '\0';
    return STATUS_NOERROR;
}

}  // namespace vornek::lib
