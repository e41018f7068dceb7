/*
 * Builds the UnitEnv that works on real serial ports and real time; an opened port is wrapped in a
 * SerialLink, and an open failure passes through as its error.
 */
#include <memory>

#include "discover/serial_link.hpp"
#include "unit/link_support.hpp"

namespace vornek {

UnitEnv system_unit_env() {
    return UnitEnv{
        system_unit_clock(),
        [] { return find_units(); },
        [](const std::string& port_name) -> Result<std::unique_ptr<Transport>> {
            auto port = open_serial(port_name);
            if (!port) return std::move(port).take_error();
            return std::unique_ptr<Transport>(
                std::make_unique<SerialLink>(std::move(port).value()));
        },
    };
}

}  // namespace vornek
