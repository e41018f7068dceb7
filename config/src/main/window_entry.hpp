#pragma once
// What the command line asks for, and the texts of a failed start.

#include <string>
#include <vector>

namespace vornek::config {

enum class StartKind { Window, Plan, UpdateDevice, Usage };

struct StartRequest {
    StartKind kind = StartKind::Window;
    std::string port;  // the console modes' port name, as typed
};

// `args` without the program's own path.
StartRequest parse_command_line(const std::vector<std::string>& args);

inline constexpr const char* kUsageLine =
    "usage: vornek_config [--plan COMx | --update-device COMx]";
inline constexpr const char* kWindowCaption = "VORNEK FLASHER configuration";

// The error box's text around the toolkit's error text.
std::string graphics_failure_text(const std::string& error);

}  // namespace vornek::config
