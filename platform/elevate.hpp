#pragma once
// Saving the downloaded installer and starting it with administrator rights.

#include <cstdint>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace vornek::platform {

// The outcome of asking the shell to start a program elevated; nothing waits for it.
struct ElevatedStart {
    bool started = false;
    std::uint32_t error = 0;  // the system's code when not started
};

// Windows' code for a declined elevation prompt.
inline constexpr std::uint32_t kElevationDeclined = 1223;

// The folder and the file name joined with the platform's separator.
std::string join_path(const std::string& folder, const std::string& name);

// Creates or truncates the file (UTF-8 path) and writes every byte; the failure text is
// the system's.
Status save_file(const std::string& path, ByteView data);

// Starts the program through the shell with the "runas" verb. Where there is no such
// facility it is never started and the error says the request is not supported.
ElevatedStart start_elevated(const std::string& path);

}  // namespace vornek::platform
