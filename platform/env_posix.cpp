/*
 * Reads environment variables on POSIX, rejecting values that are not valid UTF-8, and derives the
 * temporary folder from TMPDIR.
 */
#include <cstdlib>

#include "common/text.hpp"
#include "platform/env.hpp"

namespace vornek::platform {

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes go, so "/var/tmp//" becomes "/var/tmp",
    // but a lone "/" stays.
    std::string dir = (t != nullptr && *t != '\0') ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace vornek::platform
