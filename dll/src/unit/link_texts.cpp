#include "unit/link_texts.hpp"

#include <fmt/format.h>

namespace vornek {

std::string status_text(std::uint8_t status) {
    switch (status) {
        case 0x01: return "not supported";
        case 0x06: return "invalid flags";
        case 0x07: return "failed";
        case 0x08: return "device not connected";
        case 0x09: return "timeout";
        case 0x0A: return "invalid message";
        case 0x0E: return "device in use";
        case 0x80: return "bad CRC";
        case 0x82: return "stage incomplete";
        case 0x83: return "too large";
        default: return fmt::format("status 0x{:02X}", status);
    }
}

std::string request_error_text(const LinkError& error) {
    switch (error.kind) {
        case LinkError::Kind::Timeout: return "no answer";
        case LinkError::Kind::Status: return fmt::format("device refused: {}", status_text(error.status));
        case LinkError::Kind::Closed: return "cancelled";
        case LinkError::Kind::Failed: return fmt::format("link: {}", error.text);
    }
    return fmt::format("link: {}", error.text);
}

}  // namespace vornek
