#pragma once
// The WLAN and power-scheme calls of the PC WiFi tuning. Each call gives the Windows
// result code of the underlying call (0 is success) and passes its data through
// unparsed; what the bytes mean is decided above this layer.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vornek::platform {

// A GUID in the field layout Windows uses.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// An open WLAN client handle, opaque; 0 is no handle.
using WlanHandle = std::uintptr_t;

struct WlanInterface {
    Guid id;
    std::uint32_t state = 0;  // the raw WLAN_INTERFACE_STATE value
};

// Implementations are safe to call from several threads at once.
class WifiApi {
  public:
    virtual ~WifiApi() = default;

    // PowerGetActiveScheme; the system's copy is freed here. `scheme` stays empty when
    // the call returned none.
    virtual std::uint32_t get_active_scheme(std::optional<Guid>& scheme) = 0;
    // PowerReadACValueIndex / PowerReadDCValueIndex.
    virtual std::uint32_t read_ac_value(const Guid& scheme, const Guid& subgroup,
                                        const Guid& setting, std::uint32_t& value) = 0;
    virtual std::uint32_t read_dc_value(const Guid& scheme, const Guid& subgroup,
                                        const Guid& setting, std::uint32_t& value) = 0;
    // PowerWriteACValueIndex / PowerWriteDCValueIndex.
    virtual std::uint32_t write_ac_value(const Guid& scheme, const Guid& subgroup,
                                         const Guid& setting, std::uint32_t value) = 0;
    virtual std::uint32_t write_dc_value(const Guid& scheme, const Guid& subgroup,
                                         const Guid& setting, std::uint32_t value) = 0;
    // PowerSetActiveScheme.
    virtual std::uint32_t set_active_scheme(const Guid& scheme) = 0;

    // WlanOpenHandle; `handle` stays 0 when the call gave none.
    virtual std::uint32_t wlan_open(std::uint32_t client_version, WlanHandle& handle) = 0;
    // WlanCloseHandle.
    virtual void wlan_close(WlanHandle handle) = 0;
    // WlanEnumInterfaces; the system's list is copied and freed here.
    virtual std::uint32_t wlan_enum_interfaces(WlanHandle handle,
                                               std::vector<WlanInterface>& interfaces) = 0;
    // WlanQueryInterface; `data` gets a copy of the returned buffer, which is freed here.
    virtual std::uint32_t wlan_query(WlanHandle handle, const Guid& interface_id,
                                     std::uint32_t opcode, std::vector<std::uint8_t>& data) = 0;
    // WlanSetInterface with a 4-byte value.
    virtual std::uint32_t wlan_set(WlanHandle handle, const Guid& interface_id,
                                   std::uint32_t opcode, std::uint32_t value) = 0;
};

// This system's implementation, created on first use and never destroyed.
WifiApi& system_wifi_api();

}  // namespace vornek::platform
