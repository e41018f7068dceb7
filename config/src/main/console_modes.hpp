#pragma once
// The two console modes of the program: print a unit's update plan, or carry the update
// out, reporting on standard output and a failure on standard error.

#include <functional>
#include <ostream>
#include <string>

#include "device/device.hpp"
#include "device_update/update_event.hpp"
#include "device_update/update_run.hpp"

namespace vornek {

enum class ConsoleMode { Plan, UpdateDevice };

struct ConsoleEnv {
    std::ostream* out = nullptr;  // normal lines, each flushed when written
    std::ostream* err = nullptr;  // the one failure line
    UpdateEnv update;             // clock, ports, opener and HTTP settings
    std::function<std::string()> manifest_url;
};

// std::cout, std::cerr, the system unit env and the manifest address of the environment.
ConsoleEnv system_console_env();

// Runs the mode on the unit at port (taken as typed) and returns the exit code: 0 when
// the run got to its end, 1 when a step failed. The caller attaches the console first.
int run_console_mode(ConsoleMode mode, const std::string& port);
int run_console_mode(ConsoleMode mode, const std::string& port, const ConsoleEnv& env);

// 12 hex digits of a hash over the access point credentials and the passkey, or
// "unavailable (credentials not readable)". Never fails.
std::string keys_fingerprint(Device& device);

// Stage and Detail events as one line each; Fraction events print nothing.
void print_progress(const UpdateEvent& event, std::ostream& out);

}  // namespace vornek
