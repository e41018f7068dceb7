// No elevation through a shell here: the installer is a Windows program. Saving the
// file works as on Windows, so everything before the start is exercised on Linux too.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/elevate.hpp"

namespace vornek::platform {
namespace {

// Windows' ERROR_NOT_SUPPORTED, so the caller reports it like any other start failure.
constexpr std::uint32_t kNotSupported = 50;

std::string errno_text(int e) {
    return std::strerror(e);
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Status save_file(const std::string& path, ByteView data) {
    // The temporary folder is shared; never write through a planted link.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(n < 0 ? errno_text(e) : std::string("nothing was written"));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

ElevatedStart start_elevated(const std::string&) {
    return ElevatedStart{false, kNotSupported};
}

}  // namespace vornek::platform
