#pragma once
// The full path of the file that holds this code (the driver library when linked into it).

#include <optional>
#include <string>

namespace vornek::platform {

// UTF-8 text in the platform's path form; nothing when the system cannot tell.
std::optional<std::string> module_path();

}  // namespace vornek::platform
