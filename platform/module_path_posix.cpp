#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/module_path.hpp"

namespace vornek::platform {
namespace {

// Any address inside this module will do; a data address needs no function-pointer cast.
const char anchor = 0;

}  // namespace

std::optional<std::string> module_path() {
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0')
        return std::nullopt;
    std::string path(info.dli_fname);
    if (path.front() == '/') return path;
    // Loaded by a relative path: keep the file name as given (no symlink resolution, the
    // name itself selects the link), only anchor it at the working folder.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    return std::string(cwd) + "/" + path;
}

}  // namespace vornek::platform
