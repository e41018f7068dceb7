#pragma once
// The public root certificates built into the program (PEM), taken from the build
// machine's CA bundle when the program is built.

#include <string_view>

namespace vornek::update {

std::string_view builtin_root_certificates();

}  // namespace vornek::update
