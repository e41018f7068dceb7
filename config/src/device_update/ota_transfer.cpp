/*
 * Sends one firmware image to the unit as a fixed sequence: OTA_BEGIN announces size and CRC,
 * OTA_DATA carries the chunks in rising offset order, OTA_END closes the transfer, and
 * OTA_ACTIVATE puts the image to use. The first failed step ends the sequence and comes back as
 * text naming the command, with a hint for some known refusals. Progress goes to the callback
 * along the way, with the chunks filling the first 90 percent.
 */
#include "device_update/ota_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "protocol/codes.hpp"
#include "protocol/crc32.hpp"
#include "unit/link_support.hpp"
#include "unit/link_texts.hpp"

namespace vornek {
namespace {

constexpr std::uint32_t kBeginTimeoutMs = 30000;
constexpr std::uint32_t kDataTimeoutMs = 15000;
constexpr std::uint32_t kEndTimeoutMs = 60000;
constexpr std::uint32_t kEspActivateTimeoutMs = 2000;
constexpr std::uint64_t kStm32ActivateBaseMs = 240000;

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void report(const UpdateCallback& progress, UpdateEvent event) {
    // An empty std::function would throw when called, so the callback may be left unset.
    if (progress) progress(std::move(event));
}

// The hints hang on the wording of the error text, so changing those status texts elsewhere
// silently drops them.
std::string begin_failure(const std::string& t, bool encrypted) {
    if (has(t, "device in use")) {
        return fmt::format(
            "OTA_BEGIN: {} - an earlier update is still open on the device; wait 30 s or "
            "power-cycle it",
            t);
    }
    if (encrypted && has(t, "not supported")) {
        return fmt::format(
            "OTA_BEGIN: {} - this unit cannot decrypt updates (needs ESP >= 1.1.0 built with "
            "the product key)",
            t);
    }
    return fmt::format("OTA_BEGIN: {}", t);
}

std::string end_failure(const std::string& t, bool encrypted) {
    if (has(t, "invalid message")) {
        return fmt::format(
            "OTA_END: {} - the image's shape was refused (a combined image handed to a FIELD "
            "update?)",
            t);
    }
    if (encrypted && has(t, "failed")) {
        return fmt::format(
            "OTA_END: {} - the encrypted image failed authentication (wrong product key, or a "
            "corrupted blob)",
            t);
    }
    return fmt::format("OTA_END: {}", t);
}

Status send_chunks(Device& device, ByteView image, const UpdateCallback& progress) {
    const std::size_t length = image.size();
    // A 1200-byte image goes out as 512, 512 and 176 bytes at offsets 0, 512 and 1024. An empty
    // image sends nothing, so the division by length below is not reached.
    for (std::size_t offset = 0; offset < length; offset += kOtaChunk) {
        const std::size_t end = std::min(offset + kOtaChunk, length);
        // The cast loses nothing because send_ota_image has already refused lengths beyond 32
        // bits.
        const OtaDataPayload data{static_cast<std::uint32_t>(offset),
                                  image.subspan(offset, end - offset)};
        auto sent = request_checked(device, cmd::OTA_DATA, data.encode(), kDataTimeoutMs);
        if (!sent) return fail(fmt::format("OTA_DATA at 0x{:X}: {}", offset, sent.error()));
        const float done = static_cast<float>(end) / static_cast<float>(length);
        // The last tenth is kept back for OTA_END and activation; activate reports 1.0.
        report(progress, UpdateEvent::progress(done * 0.9f));
    }
    return {};
}

Status activate(Device& device, std::size_t length, OtaTarget target,
                const UpdateCallback& progress) {
    if (target == OtaTarget::Stm32) {
        report(progress, UpdateEvent::detail("erasing and writing the STM32 application"));
        // This reply is awaited until the write is over, hence a timeout that grows with the
        // image, and any failure counts.
        auto done = device.request(0, cmd::OTA_ACTIVATE, {}, stm32_activate_timeout_ms(length));
        if (!done) return fail(fmt::format("OTA_ACTIVATE: {}", request_error_text(done.error())));
    } else {
        auto done = device.request(0, cmd::OTA_ACTIVATE, {}, kEspActivateTimeoutMs);
        // Uses request instead of request_checked because the kind of error matters: a status is
        // an answer from the unit refusing the command, while a lost link or missing reply is
        // expected during a reboot.
        if (!done && done.error().kind == LinkError::Kind::Status) {
            return fail(
                fmt::format("OTA_ACTIVATE: device refused: {}", status_text(done.error().status)));
        }
        // Any other failure is the unit going down for its reboot.
        report(progress, UpdateEvent::detail(done ? "OTA_ACTIVATE acknowledged, rebooting"
                                                  : "OTA_ACTIVATE sent, rebooting"));
    }
    report(progress, UpdateEvent::progress(1.0f));
    return {};
}

}  // namespace

// Little-endian 32-bit words in the order the unit reads them; the fourth is zero, and an
// encrypted image adds a 1 and its plain size.
Bytes OtaBeginPayload::encode() const {
    Bytes out;
    out.reserve(24);
    put_u32(out, static_cast<std::uint32_t>(target));
    put_u32(out, size);
    put_u32(out, crc32);
    put_u32(out, 0);
    if (encrypted) {
        put_u32(out, 1);
        put_u32(out, plain_size);
    }
    return out;
}

Bytes OtaDataPayload::encode() const {
    Bytes out;
    out.reserve(4 + chunk.size());
    put_u32(out, offset);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Takes 64 bits so that an oversized length is seen here instead of being cut to a small,
// plausible one.
Result<std::uint32_t> ota_image_size(std::uint64_t length) {
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        return fail(fmt::format(
            "the image is {} bytes long; the unit takes images of at most 4294967295 bytes",
            length));
    }
    return static_cast<std::uint32_t>(length);
}

std::uint32_t stm32_activate_timeout_ms(std::uint64_t length) {
    constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    // Lengths this large cannot overflow 64 bits before the cap applies.
    if (length >= cap) return static_cast<std::uint32_t>(cap);
    // 100000 bytes give 240000 + 200000 = 440000 ms. The sum is made in 64 bits, as it can pass
    // the 32-bit limit before min cuts it.
    return static_cast<std::uint32_t>(std::min(kStm32ActivateBaseMs + 2 * length, cap));
}

// The image view must stay valid until this returns, since chunks are read from it as they are
// sent. A failure returns at once, without sending anything to cancel the update on the unit.
Status send_ota_image(Device& device, ByteView image, OtaTarget target, bool encrypted,
                      std::uint32_t plain_size, const UpdateCallback& progress) {
    auto size = ota_image_size(image.size());
    if (!size) return std::move(size).take_error();
    // Taken over the bytes as sent, so for an encrypted image it covers the encrypted form, not
    // the plain one.
    const std::uint32_t crc = crc32(image);

    const OtaBeginPayload begin{target, *size, crc, encrypted, plain_size};
    if (auto r = request_checked(device, cmd::OTA_BEGIN, begin.encode(), kBeginTimeoutMs); !r) {
        return fail(begin_failure(r.error(), encrypted));
    }
    report(progress, UpdateEvent::detail(fmt::format("{} bytes, CRC {:08X}{}", image.size(), crc,
                                                     encrypted ? " (encrypted)" : "")));

    if (auto sent = send_chunks(device, image, progress); !sent) return sent;

    if (auto r = request_checked(device, cmd::OTA_END, {}, kEndTimeoutMs); !r) {
        return fail(end_failure(r.error(), encrypted));
    }
    report(progress, UpdateEvent::detail("staged and verified on the device"));

    // Reached once OTA_END has been accepted; an image that the unit refused is not activated.
    return activate(device, image.size(), target, progress);
}

}  // namespace vornek
