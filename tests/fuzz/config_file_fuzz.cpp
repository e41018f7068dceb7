// Any vornek_j2534.cfg text and any device name: the reader and the device selection
// never crash, and every choice they make is complete.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/selection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using vornek::lib::LinkChoice;
    auto check = [](const LinkChoice& c) {
        if (c.kind == LinkChoice::Kind::Tcp && !c.address) std::abort();
        if (c.kind == LinkChoice::Kind::Serial && c.port_name.empty()) std::abort();
        if (c.kind == LinkChoice::Kind::Refused && c.refusal.empty()) std::abort();
    };
    const auto value = vornek::lib::config_device_value(text);
    check(vornek::lib::choose_link(value));
    // The same bytes as the host's device name (cut at the first NUL, as a C string).
    const std::string name(text.substr(0, text.find('\0')));
    check(vornek::lib::select_link(name.c_str(), [&] {
        vornek::lib::TargetSources s;
        s.config_value = value;
        return s;
    }));
    return 0;
}
