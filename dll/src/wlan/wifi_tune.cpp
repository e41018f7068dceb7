/*
 * Switches off wireless power saving and background scanning and turns on media streaming mode,
 * remembering the old values so they can be put back. wifi_tune runs the power half and the WLAN
 * half independently, and a failure in either becomes a warning. PowerRestore and WlanRestore
 * carry the saved values: a flag is set only after its write succeeded and cleared before the
 * value is written back. wifi_restore puts everything back with warnings; the destructors do the
 * same silently for whatever is still saved. The WLAN handle stays open in WlanRestore because the
 * put-back writes through it.
 */
#include "wlan/wifi_tune.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace vornek::wlan {
namespace {

using platform::Guid;
using platform::WifiApi;
using platform::WlanHandle;

// WLAN_CONNECTION_ATTRIBUTES: interface state first, the DOT11_SSID at offset 520.
constexpr std::size_t kConnectionRecordSize = 604;
// The 4-byte length is followed by up to 32 name bytes, so the last byte read lies below 524 + 32
// = 556, inside the 604-byte record.
constexpr std::size_t kSsidLengthOffset = 520;
constexpr std::size_t kSsidOffset = 524;
constexpr std::size_t kSsidMaxLength = 32;

constexpr std::string_view kDeviceApPrefix = "VORNEK-";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// A 32-bit interface setting, or `fallback` when it cannot be read.
std::uint32_t query_flag(WifiApi& api, WlanHandle handle, const Guid& interface_id,
                         std::uint32_t opcode, std::uint32_t fallback) {
    std::vector<std::uint8_t> data;
    // The size test matters even when the query succeeds, because get_u32 reads four bytes.
    if (api.wlan_query(handle, interface_id, opcode, data) != 0 || data.size() < 4) {
        return fallback;
    }
    return get_u32(data.data());
}

// A partial success: restore knows what has to go back, and warning, when present, tells what was
// refused.
struct PowerTuned {
    PowerRestore restore;
    std::optional<std::string> warning;
};

// Both values are read before either is written, so a failed read leaves the PC unchanged. The
// change counts as a success if at least one of the two writes is accepted.
Result<PowerTuned> tune_power(WifiApi& api) {
    std::optional<Guid> scheme;
    const std::uint32_t got = api.get_active_scheme(scheme);
    if (got != 0 || !scheme) {
        return fail(fmt::format("the active power scheme could not be read (error {})", got));
    }
    std::uint32_t ac = 0;
    std::uint32_t dc = 0;
    std::uint32_t code = api.read_ac_value(*scheme, kWirelessSubgroup, kPowerSavingMode, ac);
    if (code == 0) code = api.read_dc_value(*scheme, kWirelessSubgroup, kPowerSavingMode, dc);
    if (code != 0) {
        return fail(
            fmt::format("the wireless adapter power setting could not be read (error {})", code));
    }

    // Created before the first write, so that an exception later in this function still puts back,
    // through the destructor, what was already recorded.
    PowerTuned out{PowerRestore(api, *scheme), std::nullopt};
    // Power saving is already off on both supplies; with no flag set, the later put-back writes
    // nothing.
    if (ac == 0 && dc == 0) return out;

    std::vector<std::string> refusals;
    // Only nonzero values are touched. With ac = 0 and dc = 2, just the battery value is written
    // and saved, and put_back later writes just the 2.
    if (ac != 0) {
        code = api.write_ac_value(*scheme, kWirelessSubgroup, kPowerSavingMode, 0);
        if (code != 0) {
            refusals.push_back(fmt::format("on mains (error {})", code));
        } else {
            out.restore.ac_saved = true;
            out.restore.ac_old = ac;
        }
    }
    if (dc != 0) {
        code = api.write_dc_value(*scheme, kWirelessSubgroup, kPowerSavingMode, 0);
        if (code != 0) {
            refusals.push_back(fmt::format("on battery (error {})", code));
        } else {
            out.restore.dc_saved = true;
            out.restore.dc_old = dc;
        }
    }
    // At least one value was nonzero here, so having saved neither means that every attempted
    // write was refused.
    if (!out.restore.ac_saved && !out.restore.dc_saved) {
        return fail(fmt::format("the wireless adapter power setting could not be written {}",
                                join(refusals, ", ")));
    }
    // Windows applies changed values of the active scheme only when the scheme is activated again.
    // A failure here is just a warning: the values are written, so they must stay saved for the
    // put-back.
    code = api.set_active_scheme(*scheme);
    if (code != 0) {
        refusals.push_back(fmt::format("re-applying the power scheme (error {})", code));
    }
    if (!refusals.empty()) out.warning = fmt::format("incomplete: {}", join(refusals, ", "));
    return out;
}

// A connected adapter and the network it is on; the two stay together so that the choice made by
// name leads back to the adapter.
struct Candidate {
    std::string ssid;
    Guid interface_id;
};

// Keeps the order of the interface list. An adapter that cannot be queried, or whose record does
// not yield an SSID, is left out without failing the rest.
std::vector<Candidate> connected_networks(WifiApi& api, WlanHandle handle,
                                          const std::vector<platform::WlanInterface>& list) {
    std::vector<Candidate> out;
    std::vector<std::uint8_t> record;
    for (const auto& item : list) {
        if (item.state != kInterfaceConnected) continue;
        // The buffer is shared by all passes; clearing it keeps one adapter's bytes from being
        // read as the next one's.
        record.clear();
        if (api.wlan_query(handle, item.id, kOpcodeCurrentConnection, record) != 0) continue;
        if (auto ssid = connected_ssid(record)) out.push_back({std::move(*ssid), item.id});
    }
    return out;
}

// Sets one flag, saving the old value on success or noting the refusal.
void set_flag(WifiApi& api, WlanRestore& restore, std::uint32_t opcode, std::uint32_t value,
              std::uint32_t old, bool& saved, std::uint32_t& saved_old, std::string_view name,
              std::vector<std::string>& refusals) {
    // On a refusal saved stays as it was, so put_back will not write a value that was never
    // changed.
    const std::uint32_t code = api.wlan_set(restore.handle, restore.interface_id, opcode, value);
    if (code != 0) {
        refusals.push_back(fmt::format("{} (error {})", name, code));
        return;
    }
    saved = true;
    saved_old = old;
}

// On every failure the restore goes out of scope with nothing saved, closing the handle.
Result<WlanRestore> tune_wlan(WifiApi& api) {
    WlanHandle handle = 0;
    std::uint32_t code = api.wlan_open(kWlanClientVersion, handle);
    if (code != 0 || handle == 0) {
        return fail(fmt::format("the WLAN service could not be opened (error {})", code));
    }
    // Takes over the handle at once, so that every return below, early or not, leaves it with an
    // owner that closes it.
    WlanRestore restore(api, handle);

    std::vector<platform::WlanInterface> list;
    code = api.wlan_enum_interfaces(handle, list);
    if (code != 0) return fail(fmt::format("WLAN interfaces could not be listed (error {})", code));

    // names is built in the same order as candidates, so the chosen index is valid for both.
    std::vector<Candidate> candidates = connected_networks(api, handle, list);
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const auto& c : candidates) names.push_back(c.ssid);
    const auto chosen = ssid_is_device_ap(names);
    if (!chosen) {
        if (candidates.empty()) return fail("no WLAN interface is connected to a network");
        // The count is at least 2 here, because ssid_is_device_ap accepts a single network
        // whatever its name.
        return fail(fmt::format("{} WLAN interfaces are connected and none is on a {} network",
                                candidates.size(), kDeviceApPrefix));
    }
    restore.ssid = std::move(candidates[*chosen].ssid);
    restore.interface_id = candidates[*chosen].interface_id;

    std::vector<std::string> refusals;
    // If the old mode cannot be read it is taken as 0, so the put-back turns streaming mode off.
    const std::uint32_t media =
        query_flag(api, handle, restore.interface_id, kOpcodeMediaStreaming, 0);
    set_flag(api, restore, kOpcodeMediaStreaming, 1, media, restore.media_saved, restore.media_old,
             "media streaming mode", refusals);
    // The fallback is 1 here: after an unreadable setting, the put-back turns background scanning
    // on.
    const std::uint32_t scan =
        query_flag(api, handle, restore.interface_id, kOpcodeBackgroundScan, 1);
    set_flag(api, restore, kOpcodeBackgroundScan, 0, scan, restore.scan_saved, restore.scan_old,
             "background scanning", refusals);

    // One accepted setting is enough to go on; the other is then reported through restore.warning.
    if (!restore.media_saved && !restore.scan_saved) {
        return fail(fmt::format("the WLAN adapter on {} refused both settings: {}", restore.ssid,
                                join(refusals, ", ")));
    }
    if (!refusals.empty()) {
        restore.warning =
            fmt::format("the WLAN adapter on {} refused {}", restore.ssid, join(refusals, " and "));
    }
    return restore;
}

}  // namespace

PowerRestore::PowerRestore(WifiApi& api, const Guid& active_scheme)
    : scheme(active_scheme), api_(&api) {}

// Clearing the source's flags leaves exactly one object responsible for the put-back. Otherwise
// the destructor of the moved-from temporary would undo the tuning straight away.
PowerRestore::PowerRestore(PowerRestore&& other) noexcept
    : scheme(other.scheme),
      ac_saved(std::exchange(other.ac_saved, false)),
      ac_old(other.ac_old),
      dc_saved(std::exchange(other.dc_saved, false)),
      dc_old(other.dc_old),
      api_(other.api_) {}

// Puts back this object's own saved values before taking over the other's, as they would be lost
// once overwritten. Exceptions are swallowed because one leaving a noexcept function would end the
// process.
PowerRestore& PowerRestore::operator=(PowerRestore&& other) noexcept {
    if (this != &other) {
        try {
            (void)put_back();
        } catch (...) {
        }
        scheme = other.scheme;
        ac_saved = std::exchange(other.ac_saved, false);
        ac_old = other.ac_old;
        dc_saved = std::exchange(other.dc_saved, false);
        dc_old = other.dc_old;
        api_ = other.api_;
    }
    return *this;
}

// Covers the paths where nobody called put_back. After an explicit call the flags are clear and
// this does nothing.
PowerRestore::~PowerRestore() {
    try {
        (void)put_back();
    } catch (...) {
    }
}

// Gives nothing when all writes succeeded or none was needed. The text names only what was
// refused: if mains went back and battery failed with error 5, it ends in "on battery (error 5)".
std::optional<std::string> PowerRestore::put_back() {
    std::vector<std::string> refusals;
    bool wrote = false;
    // Each flag is cleared before its write, so a value goes back at most once.
    if (ac_saved) {
        ac_saved = false;
        const auto code = api_->write_ac_value(scheme, kWirelessSubgroup, kPowerSavingMode, ac_old);
        if (code != 0) {
            refusals.push_back(fmt::format("on mains (error {})", code));
        } else {
            wrote = true;
        }
    }
    if (dc_saved) {
        dc_saved = false;
        const auto code = api_->write_dc_value(scheme, kWirelessSubgroup, kPowerSavingMode, dc_old);
        if (code != 0) {
            refusals.push_back(fmt::format("on battery (error {})", code));
        } else {
            wrote = true;
        }
    }
    // The scheme is applied again only if a value really changed.
    if (wrote) {
        const auto code = api_->set_active_scheme(scheme);
        if (code != 0) {
            refusals.push_back(fmt::format("re-applying the power scheme (error {})", code));
        }
    }
    if (refusals.empty()) return std::nullopt;
    return fmt::format("the wireless adapter power setting was not put back {}",
                       join(refusals, ", "));
}

WlanRestore::WlanRestore(WifiApi& api, WlanHandle open_handle) : handle(open_handle), api_(&api) {}

// Besides the two flags, the handle is taken and left at 0 in the source, so that the source
// neither writes settings nor closes the handle now owned here.
WlanRestore::WlanRestore(WlanRestore&& other) noexcept
    : ssid(std::move(other.ssid)),
      warning(std::move(other.warning)),
      media_saved(std::exchange(other.media_saved, false)),
      media_old(other.media_old),
      scan_saved(std::exchange(other.scan_saved, false)),
      scan_old(other.scan_old),
      handle(std::exchange(other.handle, 0)),
      interface_id(other.interface_id),
      api_(other.api_) {}

// release() has to run before any member is overwritten: it needs this object's old handle,
// interface and saved values.
WlanRestore& WlanRestore::operator=(WlanRestore&& other) noexcept {
    if (this != &other) {
        release();
        ssid = std::move(other.ssid);
        warning = std::move(other.warning);
        media_saved = std::exchange(other.media_saved, false);
        media_old = other.media_old;
        scan_saved = std::exchange(other.scan_saved, false);
        scan_old = other.scan_old;
        handle = std::exchange(other.handle, 0);
        interface_id = other.interface_id;
        api_ = other.api_;
    }
    return *this;
}

WlanRestore::~WlanRestore() {
    release();
}

// The settings go back first, since put_back writes through the handle. Setting the handle to 0
// makes a second call harmless. A refusal reported by put_back is dropped, so callers who want the
// text must call put_back themselves beforehand.
void WlanRestore::release() noexcept {
    try {
        (void)put_back();
    } catch (...) {
    }
    if (handle != 0) api_->wlan_close(std::exchange(handle, 0));
}

// Leaves the handle open; release() closes it. Each flag is cleared before its write, so a refused
// value is reported once and not tried again by the destructor.
std::optional<std::string> WlanRestore::put_back() {
    std::vector<std::string> refusals;
    if (media_saved) {
        media_saved = false;
        const auto code = api_->wlan_set(handle, interface_id, kOpcodeMediaStreaming, media_old);
        if (code != 0) refusals.push_back(fmt::format("media streaming mode (error {})", code));
    }
    if (scan_saved) {
        scan_saved = false;
        const auto code = api_->wlan_set(handle, interface_id, kOpcodeBackgroundScan, scan_old);
        if (code != 0) refusals.push_back(fmt::format("background scanning (error {})", code));
    }
    if (refusals.empty()) return std::nullopt;
    return fmt::format("the WLAN adapter on {} did not take back {}", ssid,
                       join(refusals, " and "));
}

// A half that fails adds a warning and leaves its part of out.restore unset, so wifi_restore skips
// it. The caller must keep the returned restore alive as long as the tuning should last, because
// destroying it puts the settings back.
WifiTuning wifi_tune(WifiApi& api) {
    WifiTuning out;
    auto power = tune_power(api);
    if (!power) {
        out.warnings.push_back(fmt::format("wireless power policy not set: {}", power.error()));
    } else {
        if (power->warning) {
            out.warnings.push_back(fmt::format("wireless power policy: {}", *power->warning));
        }
        out.restore.power = std::move(power->restore);
    }

    auto wlan = tune_wlan(api);
    if (!wlan) {
        out.warnings.push_back(fmt::format("WiFi tuning skipped: {}", wlan.error()));
    } else {
        if (wlan->warning) {
            out.warnings.push_back(fmt::format("WiFi tuning incomplete: {}", *wlan->warning));
        }
        out.restore.wlan = std::move(*wlan);
    }
    return out;
}

// Works in the reverse order of wifi_tune, WLAN before power. Both parts stay in place with their
// flags cleared, so a second call writes nothing, and the WLAN handle remains open until the
// restore is destroyed or reset.
std::vector<std::string> wifi_restore(WifiRestore& restore) {
    std::vector<std::string> warnings;
    if (restore.wlan) {
        if (auto w = restore.wlan->put_back()) warnings.push_back(std::move(*w));
    }
    if (restore.power) {
        if (auto w = restore.power->put_back()) warnings.push_back(std::move(*w));
    }
    return warnings;
}

// The first name with the prefix wins; failing that, a sole network is accepted. {"Home",
// "VORNEK-7"} gives 1, {"Home"} gives 0, and {"Home", "Office"} or an empty list gives nothing.
std::optional<std::size_t> ssid_is_device_ap(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        if (name.size() >= kDeviceApPrefix.size() &&
            iequals_ascii(name.substr(0, kDeviceApPrefix.size()), kDeviceApPrefix)) {
            return i;
        }
    }
    if (names.size() == 1) return 0;
    return std::nullopt;
}

std::optional<std::string> connected_ssid(const std::vector<std::uint8_t>& record) {
    if (record.size() < kConnectionRecordSize) return std::nullopt;
    // The adapter may have dropped its connection between the listing and this query, so the
    // record's own state is tested too.
    if (get_u32(record.data()) != kInterfaceConnected) return std::nullopt;
    // The length comes from the record, so it is capped: a stated 40 is read as 32, while a length
    // of 0 gives an empty name, not a failure.
    const std::size_t length =
        std::min<std::size_t>(get_u32(record.data() + kSsidLengthOffset), kSsidMaxLength);
    const auto* bytes = reinterpret_cast<const char*>(record.data() + kSsidOffset);
    return utf8_lossy(std::string_view(bytes, length));
}

}  // namespace vornek::wlan
