#pragma once
// Which link PassThruOpen uses: the target text from the host's name or, without one, from
// VORNEK_J2534_DEVICE, the word in the library's file name or vornek_j2534.cfg; then the
// product-name rule and the dispatch. Pure: nothing here connects or reads the system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tcp/socket_addr.hpp"

namespace vornek::lib {

// The sources consulted when the host passes no usable name, in order of precedence.
struct TargetSources {
    std::optional<std::string> env;           // VORNEK_J2534_DEVICE
    std::optional<std::string> file_word;     // "wifi" / "usb" from the library's file name
    std::optional<std::string> config_value;  // the first device= line of vornek_j2534.cfg
};

struct LinkChoice {
    enum class Kind { Usb, Tcp, Serial, Refused };

    Kind kind = Kind::Usb;
    std::optional<SocketAddr> address;  // Tcp
    std::string port_name;              // Serial
    std::string refusal;                // Refused: the last-error text
};

// The host's name, trimmed, when it is valid UTF-8 and not blank.
std::optional<std::string> name_target(const char* name);

// "wifi" or "usb" from the pieces of the file name, else nothing.
std::optional<std::string> file_name_word(std::string_view path);

// The value of the first non-empty `device` setting of the configuration text.
std::optional<std::string> config_device_value(std::string_view file_text);

// The first source that is not blank, trimmed.
std::optional<std::string> first_target(const TargetSources& sources);

// A name holding the word VORNEK becomes "wifi" (with the word WIFI) or "usb".
std::string apply_product_name_rule(std::string_view target);

// Dispatch of a target text (nothing: USB discovery); the product-name rule included.
LinkChoice choose_link(const std::optional<std::string>& target);

// The whole selection. `sources` is only asked when the name is unusable.
LinkChoice select_link(const char* name, const std::function<TargetSources()>& sources);

}  // namespace vornek::lib
