#pragma once
// Unit requests that identify a unit: versions and capability flags, lock state, and the
// access point credentials carried by two reply bodies.
//
// Every request runs on the caller's thread and uses the given Device for its whole
// duration; none of them closes or changes the Device.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "device/device.hpp"
#include "unit/unit_clock.hpp"

namespace vornek {

inline constexpr std::uint32_t kVersionFlagDecrypts = 0x100;
inline constexpr std::size_t kVersionBodySize = 16;
inline constexpr std::size_t kSecurityBodySize = 8;
inline constexpr std::size_t kCredentialsBodySize = 96;

struct UnitVersions {
    std::uint32_t esp = 0;    // packed; the top byte is whatever the unit sent
    std::uint32_t stm32 = 0;  // packed
    std::uint32_t flags = 0;  // bits 0-5 vehicle protocols, bit 8 decrypts updates
    std::uint8_t hw_rev = 0;

    bool decrypts_updates() const { return (flags & kVersionFlagDecrypts) != 0; }
    bool operator==(const UnitVersions&) const = default;
};

struct SecurityState {
    std::uint32_t flags = 0;
    std::uint8_t byte4 = 0;  // carried, not interpreted
    std::uint8_t byte5 = 0;  // carried, not interpreted

    // Locked when bits 0 to 4 are all set.
    bool locked() const { return (flags & 0x1F) == 0x1F; }
    bool operator==(const SecurityState&) const = default;
};

struct Credentials {
    std::string ssid;
    std::string passphrase;

    bool operator==(const Credentials&) const = default;
};

// GET_VERSION, 2000 ms. A body under 16 bytes is Failed "version: short reply".
LinkResult<UnitVersions> get_version(Device& device);

// get_version until it succeeds or `seconds` have passed (at least one attempt; the
// deadline is looked at between attempts, 500 ms apart).
Result<UnitVersions> get_version_retry(Device& device, std::uint32_t seconds,
                                       const UnitClock& clock = system_unit_clock());

// The retry loop of get_version_retry around any attempt.
Result<UnitVersions> retry_version(const std::function<LinkResult<UnitVersions>()>& attempt,
                                   std::uint32_t seconds, const UnitClock& clock);

// GET_SECURITY, 3000 ms. None when the unit refuses it with any status or sends under
// 8 bytes (firmware that predates the command); other failures are "security: {}".
Result<std::optional<SecurityState>> get_security(Device& device);

// SSID from bytes 0-31 and passphrase from bytes 32-95, each decoded as UTF-8 with
// replacement and cut at its first NUL. Callers pass at least 96 bytes; a shorter body
// yields what it holds.
Credentials parse_credentials(ByteView body);

}  // namespace vornek
