/*
 * Turns a release into a started installer process, one step after another: download, digest
 * check, save, elevated start. install_release reaches the network, the disk and Windows through
 * the callables of InstallerSeams, and the first step that fails ends the run with its text. The
 * version becomes part of the file name, so it is cleaned of path characters first.
 */
#include "update/installer.hpp"

#include <fmt/format.h>

#include "platform/env.hpp"

namespace vornek::update {
namespace {

bool kept_in_name(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool is_utf8_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::string installer_file_name(std::string_view version) {
    std::string safe;
    // "2.0+é" becomes "2.0__": one "_" for the plus and one for the two bytes of é. Slashes,
    // backslashes and colons are replaced too, so the version cannot lead the path out of the
    // temporary folder.
    for (std::size_t i = 0; i < version.size(); ++i) {
        const auto c = static_cast<unsigned char>(version[i]);
        if (kept_in_name(c)) {
            safe += static_cast<char>(c);
            continue;
        }
        safe += '_';
        // One "_" for a whole multi-byte character.
        if (c >= 0xC0) {
            while (i + 1 < version.size() &&
                   is_utf8_continuation(static_cast<unsigned char>(version[i + 1]))) {
                ++i;
            }
        }
    }
    return fmt::format("VORNEK-J2534-Setup-{}.exe", safe);
}

InstallerSeams system_installer_seams() {
    InstallerSeams s;
    s.download = [](const std::string& url, std::string_view sha256, const ProgressFn& progress) {
        return download_verified(url, sha256, progress);
    };
    s.temp_dir = [] { return platform::temp_dir(); };
    s.save_file = [](const std::string& path, ByteView data) {
        return platform::save_file(path, data);
    };
    s.start_elevated = [](const std::string& path) { return platform::start_elevated(path); };
    return s;
}

// Calls all four seams without testing them; an empty std::function would throw
// std::bad_function_call.
std::optional<std::string> install_release(const InstallerRelease& release,
                                           const ProgressFn& progress,
                                           const InstallerSeams& seams) {
    auto body = seams.download(release.url, release.sha256, progress);
    if (!body) return body.error();
    // Checked here as well, so that no download path can hand over unverified code.
    if (release.sha256.empty()) return std::string("manifest gave no sha256 for this download");
    // Hashes the same bytes that are saved below, whatever the download seam checked itself.
    const std::string digest = sha256_hex(*body);
    if (!hex_matches(digest, release.sha256)) {
        return fmt::format("sha256 mismatch: expected {}, got {}", release.sha256, digest);
    }

    const std::string path =
        platform::join_path(seams.temp_dir(), installer_file_name(release.version));
    if (auto saved = seams.save_file(path, *body); !saved) {
        return fmt::format("could not save the installer to {} ({}) - is one already running?",
                           path, saved.error());
    }
    const platform::ElevatedStart started = seams.start_elevated(path);
    // Success means the installer was started, not that it has finished.
    if (started.started) return std::nullopt;
    if (started.error == platform::kElevationDeclined) {
        return std::string("administrator rights were declined - nothing was changed");
    }
    return fmt::format("Windows could not start the installer (error {})", started.error);
}

}  // namespace vornek::update
