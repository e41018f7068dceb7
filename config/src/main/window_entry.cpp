/*
 * Turns the argument list into a start mode with its port, and builds the text for a failed
 * graphics start.
 */
#include "window_entry.hpp"

#include <fmt/format.h>

namespace vornek::config {

StartRequest parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) return {StartKind::Window, {}};
    // Both console modes need exactly one port: "--plan COM3" gives Plan with "COM3", while
    // "--plan" alone ends as Usage.
    if (args.size() == 2) {
        if (args[0] == "--plan") return {StartKind::Plan, args[1]};
        if (args[0] == "--update-device") return {StartKind::UpdateDevice, args[1]};
    }
    return {StartKind::Usage, {}};
}

std::string graphics_failure_text(const std::string& error) {
    return fmt::format(
        "VORNEK configuration could not start its graphics backend:\n\n{}\n\nThis machine may "
        "have no Direct3D/OpenGL support at all. Try updating the graphics driver, or run "
        "outside a bare VM/Remote Desktop session.",
        error);
}

}  // namespace vornek::config
