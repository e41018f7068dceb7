#pragma once
// Environment variables and the user's temporary folder.

#include <optional>
#include <string>

namespace vornek::platform {

// The variable's value as strict UTF-8; nothing when unset or not valid UTF-8.
std::optional<std::string> env_var(const std::string& name);

// The user's temporary folder (no trailing separator).
std::string temp_dir();

}  // namespace vornek::platform
