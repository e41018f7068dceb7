/*
 * Turns link failures and device status bytes into short readable texts; request_error_text calls
 * status_text when the device itself refused.
 */
#include "unit/link_texts.hpp"

#include <fmt/format.h>

namespace vornek {
namespace {

struct NamedStatus {
    std::uint8_t code;
    const char* text;
};

constexpr NamedStatus kNamedStatuses[] = {
    {0x01, "not supported"},    {0x06, "invalid flags"},
    {0x07, "failed"},           {0x08, "device not connected"},
    {0x09, "timeout"},          {0x0A, "invalid message"},
    {0x0E, "device in use"},    {0x80, "bad CRC"},
    {0x82, "stage incomplete"}, {0x83, "too large"},
};

}  // namespace

std::string status_text(std::uint8_t status) {
    // Codes absent from the table, such as 0x02, fall through to their hexadecimal form, here
    // "status 0x02".
    for (const NamedStatus& s : kNamedStatuses) {
        if (s.code == status) return s.text;
    }
    return fmt::format("status 0x{:02X}", status);
}

std::string request_error_text(const LinkError& error) {
    switch (error.kind) {
        case LinkError::Kind::Timeout:
            return "no answer";
        case LinkError::Kind::Status:
            return fmt::format("device refused: {}", status_text(error.status));
        case LinkError::Kind::Closed:
            return "cancelled";
        case LinkError::Kind::Failed:
            // Shares the final return, which also gives a text for a kind value outside the
            // enumerators.
            break;
    }
    return fmt::format("link: {}", error.text);
}

}  // namespace vornek
