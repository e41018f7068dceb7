// Any target text: the parsers never crash, and every address they give prints in a
// form that parses back to the same address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tcp/link_target.hpp"
#include "tcp/socket_addr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool com = vornek::is_com_port_name(text);
    const auto addr = vornek::parse_tcp_target(text);
    if (addr && com) std::abort();
    if (addr) {
        const auto again = vornek::parse_socket_addr(vornek::to_string(*addr));
        if (!again || !(*again == *addr)) std::abort();
    }
    return 0;
}
