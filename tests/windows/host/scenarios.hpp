#pragma once
// The scenarios the host runs through the loaded driver.

#include <string>

#include "tests/windows/host/passthru_api.hpp"
#include "tests/windows/host/report.hpp"

namespace vornek::winhost {

// Calls that need no unit: argument checks, the last-error copy, and the opens that must
// fail (no USB unit, a missing COM port, a refused loopback connection on `closed_port`,
// a host name).
void run_offline(const PassThruApi& api, const std::string& closed_port, Report& report);

// A whole session with the simulated unit at `target` ("127.0.0.1:PORT" or "COMn"):
// open, connect, confirmed and refused writes, reads, a filter, ioctls, the last error,
// disconnect and close. The unit is scripted by the Linux side to match.
void run_unit(const PassThruApi& api, const std::string& target, Report& report);

// The unit at `target` closes the connection instead of answering the first write: that
// write and the next read fail with the closed-connection text, and close still succeeds.
void run_dropped_link(const PassThruApi& api, const std::string& target, Report& report);

// PassThruOpen without a name, so the DLL's own file name and configuration file choose:
// `expected` is the target it must open, or "usb" for a failed USB discovery.
void run_nameless_open(const PassThruApi& api, const std::string& expected, Report& report);

}  // namespace vornek::winhost
