/*
 * Turns failed device requests into J2534 statuses with a text, and runs single commands for
 * channels. channel_command calls channel_request, which finds the channel in the registry, sends
 * under the device lock and hands a link failure to link_error_status. A failed lookup has already
 * set its own text, so its status is passed on unchanged.
 */
#include "lib/link_status.hpp"

#include <mutex>

#include "j2534/passthru.hpp"
#include "lib/last_error.hpp"
#include "lib/registry.hpp"

namespace vornek::lib {

std::uint32_t link_error_status(const LinkError& error) {
    switch (error.kind) {
        case LinkError::Kind::Timeout:
            set_last_error("the device did not respond");
            return ERR_TIMEOUT;
        case LinkError::Kind::Status:
            set_last_errorf("device returned status 0x{:02X}", error.status);
            // Codes up to ERR_INVALID_DEVICE_ID go to the host as they are; higher ones become
            // ERR_FAILED, and the text still shows the original number.
            return error.status <= ERR_INVALID_DEVICE_ID ? std::uint32_t{error.status}
                                                         : std::uint32_t{ERR_FAILED};
        case LinkError::Kind::Closed:
            set_last_error("the device was closed while this call was in flight");
            return ERR_DEVICE_NOT_CONNECTED;
        case LinkError::Kind::Failed:
            break;
    }
    set_last_errorf("link error: {}", error.text);
    return ERR_DEVICE_NOT_CONNECTED;
}

PtResult<std::vector<std::uint8_t>> channel_request(std::uint32_t channel_id, std::uint8_t cmd,
                                                    std::span<const std::uint8_t> payload,
                                                    std::uint32_t timeout_ms) {
    auto ref = lookup_channel(channel_id);
    if (!ref) return PtFailure{ref.status()};
    SharedDevice& shared = *ref->entry.holder;
    // The lambda limits the lock to the request itself. ref holds a shared owner of the device, so
    // a close on another thread cannot free it meanwhile.
    auto reply = [&] {
        std::lock_guard guard(shared.lock);
        return shared.device.request(ref->channel.device_channel, cmd, payload, timeout_ms);
    }();
    if (!reply) return PtFailure{link_error_status(reply.error())};
    return std::move(reply.value().body);
}

std::uint32_t channel_command(std::uint32_t channel_id, std::uint8_t cmd,
                              std::span<const std::uint8_t> payload) {
    const auto body = channel_request(channel_id, cmd, payload, 1000);
    return body ? STATUS_NOERROR : body.status();
}

}  // namespace vornek::lib
