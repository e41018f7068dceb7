#pragma once
// The program's texts for link failures and device status codes.

#include <cstdint>
#include <string>

#include "device/link_error.hpp"

namespace vornek {

// A named status ("too large"), or "status 0x{:02X}" for any code without a name.
std::string status_text(std::uint8_t status);

// "no answer", "device refused: {status_text}", "cancelled" or "link: {text}".
std::string request_error_text(const LinkError& error);

}  // namespace vornek
