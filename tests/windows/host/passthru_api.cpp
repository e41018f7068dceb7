/*
 * Resolves the driver's entry points by name in an already loaded DLL and gathers them in a table
 * of function pointers. load_api yields that table only when all lookups succeed, so code holding
 * one can call through its pointers without null checks. last_error then reads the driver's text
 * through the same table.
 */
#include "tests/windows/host/passthru_api.hpp"

#include <windows.h>

#include <cstring>

namespace vornek::winhost {
namespace {

template <class Fn>
bool bind(void* module, const char* name, Fn& out, std::string& missing) {
    // `missing` is written only while it is empty, so the first failed name survives later
    // failures; callers pass in an empty string.
    void* p = find_export(module, name);
    if (p == nullptr) {
        if (missing.empty()) missing = name;
        return false;
    }
    out = reinterpret_cast<Fn>(p);
    return true;
}

}  // namespace

std::string PassThruApi::last_error() const {
    char buf[128];
    // The filler makes a missing terminator visible: the text would then run on into '#'
    // characters, and strnlen still stops at 128 bytes.
    std::memset(buf, '#', sizeof buf);
    if (get_last_error(buf) != STATUS_NOERROR) return "<PassThruGetLastError failed>";
    return std::string(buf, strnlen(buf, sizeof buf));
}

void* find_export(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::optional<PassThruApi> load_api(void* module, std::string& missing) {
    PassThruApi a;
    // `&=` does not short-circuit, so the remaining names are still looked up after a miss.
    bool ok = true;
    ok &= bind(module, "PassThruOpen", a.open, missing);
    ok &= bind(module, "PassThruClose", a.close, missing);
    ok &= bind(module, "PassThruConnect", a.connect, missing);
    ok &= bind(module, "PassThruDisconnect", a.disconnect, missing);
    ok &= bind(module, "PassThruReadMsgs", a.read_msgs, missing);
    ok &= bind(module, "PassThruWriteMsgs", a.write_msgs, missing);
    ok &= bind(module, "PassThruStartPeriodicMsg", a.start_periodic, missing);
    ok &= bind(module, "PassThruStopPeriodicMsg", a.stop_periodic, missing);
    ok &= bind(module, "PassThruStartMsgFilter", a.start_filter, missing);
    ok &= bind(module, "PassThruStopMsgFilter", a.stop_filter, missing);
    ok &= bind(module, "PassThruSetProgrammingVoltage", a.set_voltage, missing);
    ok &= bind(module, "PassThruReadVersion", a.read_version, missing);
    ok &= bind(module, "PassThruGetLastError", a.get_last_error, missing);
    ok &= bind(module, "PassThruIoctl", a.ioctl, missing);
    ok &= bind(module, "VornekDeviceTarget", a.device_target, missing);
    if (!ok) return std::nullopt;
    return a;
}

}  // namespace vornek::winhost
