#pragma once
// One firmware image staged, verified and activated on the unit with the OTA commands.

#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "device/device.hpp"
#include "device_update/update_event.hpp"

namespace vornek {

enum class OtaTarget : std::uint32_t { Esp = 0, Stm32 = 1 };

inline constexpr std::size_t kOtaChunk = 512;

struct OtaBeginPayload {
    OtaTarget target = OtaTarget::Esp;
    std::uint32_t size = 0;
    std::uint32_t crc32 = 0;
    bool encrypted = false;
    std::uint32_t plain_size = 0;  // sent only for an encrypted image

    // 16 bytes, or 24 with the encrypted flag and plain_size.
    Bytes encode() const;
};

struct OtaDataPayload {
    std::uint32_t offset = 0;
    ByteView chunk;  // at most 512 bytes

    Bytes encode() const;
};

// The image length as the unit's 32-bit size, or a refusal for a longer image.
Result<std::uint32_t> ota_image_size(std::uint64_t length);

// 240000 ms plus 2 ms per image byte, capped at the largest 32-bit value.
std::uint32_t stm32_activate_timeout_ms(std::uint64_t length);

// Sends the image as it is (an encrypted one goes through unread) and activates it.
// Reports Detail and Fraction events. Needs the Device to itself; keeps nothing.
Status send_ota_image(Device& device, ByteView image, OtaTarget target, bool encrypted,
                      std::uint32_t plain_size, const UpdateCallback& progress);

}  // namespace vornek
