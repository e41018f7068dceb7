#pragma once
// The program's own update: download the installer with its digest check, save it in the
// temporary folder and start it with administrator rights, without waiting for it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "platform/elevate.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"

namespace vornek::update {

// "VORNEK-J2534-Setup-{}.exe", every character of the version other than an ASCII letter,
// digit, "-" or "." (a whole non-ASCII character included) replaced by one "_".
std::string installer_file_name(std::string_view version);

struct InstallerSeams {
    std::function<Result<Bytes>(const std::string& url, std::string_view sha256,
                                const ProgressFn& progress)>
        download;
    std::function<std::string()> temp_dir;
    std::function<Status(const std::string& path, ByteView data)> save_file;
    std::function<platform::ElevatedStart(const std::string& path)> start_elevated;
};

// download_verified, the platform's temporary folder, file writing and elevated start.
InstallerSeams system_installer_seams();

// Downloads, saves and starts the release's installer. Nothing when it was started,
// otherwise the failure text. Blocks the calling thread; never runs an unverified file.
std::optional<std::string> install_release(const InstallerRelease& release,
                                           const ProgressFn& progress, const InstallerSeams& seams);

}  // namespace vornek::update
