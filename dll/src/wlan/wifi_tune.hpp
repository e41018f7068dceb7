#pragma once
// Tuning the PC's wireless adapter while a device is open over the unit's access point:
// power saving off, media streaming on and background scanning off, and putting the old
// values back afterwards. Nothing here fails a caller; every problem is a warning text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wifi_api.hpp"

namespace vornek::wlan {

// Wireless adapter settings subgroup and its power saving mode (0 = maximum performance).
inline constexpr platform::Guid kWirelessSubgroup{
    0x19CBB8FA, 0x5279, 0x450E, {0x9F, 0xAC, 0x8A, 0x3D, 0x5F, 0xED, 0xD0, 0xC1}};
inline constexpr platform::Guid kPowerSavingMode{
    0x12BBEBE6, 0x58D6, 0x4636, {0x95, 0xBB, 0x32, 0x17, 0xEF, 0x86, 0x7C, 0x1A}};

inline constexpr std::uint32_t kOpcodeBackgroundScan = 2;
inline constexpr std::uint32_t kOpcodeMediaStreaming = 3;
inline constexpr std::uint32_t kOpcodeCurrentConnection = 7;
inline constexpr std::uint32_t kInterfaceConnected = 1;
inline constexpr std::uint32_t kWlanClientVersion = 2;

// The saved power state. Destroying it puts back what it still holds, silently.
// Move-only; the api must outlive it.
class PowerRestore {
  public:
    PowerRestore(platform::WifiApi& api, const platform::Guid& active_scheme);
    PowerRestore(PowerRestore&& other) noexcept;
    PowerRestore& operator=(PowerRestore&& other) noexcept;
    PowerRestore(const PowerRestore&) = delete;
    PowerRestore& operator=(const PowerRestore&) = delete;
    ~PowerRestore();

    // Puts back each saved value once; gives the warning, if any.
    std::optional<std::string> put_back();

    platform::Guid scheme;
    bool ac_saved = false;
    std::uint32_t ac_old = 0;
    bool dc_saved = false;
    std::uint32_t dc_old = 0;

  private:
    platform::WifiApi* api_;
};

// The saved WLAN state; owns the WLAN client handle opened for the tuning and closes it
// when destroyed, after putting back silently what it still holds. Move-only; the api
// must outlive it.
class WlanRestore {
  public:
    WlanRestore(platform::WifiApi& api, platform::WlanHandle handle);
    WlanRestore(WlanRestore&& other) noexcept;
    WlanRestore& operator=(WlanRestore&& other) noexcept;
    WlanRestore(const WlanRestore&) = delete;
    WlanRestore& operator=(const WlanRestore&) = delete;
    ~WlanRestore();

    // Puts back each saved value once; gives the warning, if any. The handle stays open.
    std::optional<std::string> put_back();

    std::string ssid;
    std::optional<std::string> warning;
    bool media_saved = false;
    std::uint32_t media_old = 0;
    bool scan_saved = false;
    std::uint32_t scan_old = 0;
    platform::WlanHandle handle = 0;
    platform::Guid interface_id;

  private:
    void release() noexcept;

    platform::WifiApi* api_;
};

struct WifiRestore {
    std::optional<PowerRestore> power;
    std::optional<WlanRestore> wlan;
};

struct WifiTuning {
    std::vector<std::string> warnings;
    WifiRestore restore;
};

// Changes the settings through `api` and remembers the old values.
WifiTuning wifi_tune(platform::WifiApi& api);

// Puts back what `restore` still holds (WLAN first, then power); at most two warnings.
// A second call finds nothing saved and gives none.
std::vector<std::string> wifi_restore(WifiRestore& restore);

// The index of the name that marks the unit's access point ("VORNEK-" in any ASCII case),
// else the only name when there is exactly one, else nothing.
std::optional<std::size_t> ssid_is_device_ap(const std::vector<std::string>& names);

// The SSID of a current-connection record (WLAN_CONNECTION_ATTRIBUTES) if the record is
// whole and its state is connected; the name is decoded as UTF-8 with invalid sequences
// replaced.
std::optional<std::string> connected_ssid(const std::vector<std::uint8_t>& record);

}  // namespace vornek::wlan
