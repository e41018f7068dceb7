/*
 * Supplies system_wifi_api() with an object that touches no hardware and answers with fixed
 * Windows result codes. The power calls report an unimplemented function. wlan_open reports an
 * inactive service and hands back handle 0, so the enumerate, query and set calls can only report
 * an invalid handle. Callers therefore meet ordinary error codes and need no platform test of
 * their own.
 */
#include "platform/wifi_api.hpp"

namespace vornek::platform {
namespace {

// Windows result codes for what this system lacks.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorCallNotImplemented = 120;
constexpr std::uint32_t kErrorServiceNotActive = 1062;

// No power schemes and no WLAN service here: every call fails as on a Windows machine
// whose WLAN service is not running.
class NoWifiApi final : public WifiApi {
  public:
    std::uint32_t get_active_scheme(std::optional<Guid>& scheme) override {
        scheme.reset();
        return kErrorCallNotImplemented;
    }
    // The value reference is left untouched, so a caller must look at the code before using it.
    std::uint32_t read_ac_value(const Guid&, const Guid&, const Guid&, std::uint32_t&) override {
        return kErrorCallNotImplemented;
    }
    std::uint32_t read_dc_value(const Guid&, const Guid&, const Guid&, std::uint32_t&) override {
        return kErrorCallNotImplemented;
    }
    std::uint32_t write_ac_value(const Guid&, const Guid&, const Guid&, std::uint32_t) override {
        return kErrorCallNotImplemented;
    }
    std::uint32_t write_dc_value(const Guid&, const Guid&, const Guid&, std::uint32_t) override {
        return kErrorCallNotImplemented;
    }
    std::uint32_t set_active_scheme(const Guid&) override { return kErrorCallNotImplemented; }

    std::uint32_t wlan_open(std::uint32_t, WlanHandle& handle) override {
        handle = 0;
        return kErrorServiceNotActive;
    }
    // Nothing to release, as wlan_open gives out no handle.
    void wlan_close(WlanHandle) override {}
    std::uint32_t wlan_enum_interfaces(WlanHandle, std::vector<WlanInterface>& list) override {
        // Entries left from an earlier call must not pass for a result.
        list.clear();
        return kErrorInvalidHandle;
    }
    std::uint32_t wlan_query(WlanHandle, const Guid&, std::uint32_t,
                             std::vector<std::uint8_t>& data) override {
        data.clear();
        return kErrorInvalidHandle;
    }
    std::uint32_t wlan_set(WlanHandle, const Guid&, std::uint32_t, std::uint32_t) override {
        return kErrorInvalidHandle;
    }
};

}  // namespace

WifiApi& system_wifi_api() {
    // Initialised once even when several threads arrive together.
    static NoWifiApi* const api = new NoWifiApi();
    return *api;
}

}  // namespace vornek::platform
