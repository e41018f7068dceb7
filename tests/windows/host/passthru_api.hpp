#pragma once
// The driver's fifteen functions, found by their plain names in a DLL loaded at run time.

#include <optional>
#include <string>

#include "j2534/passthru.hpp"

namespace vornek::winhost {

struct PassThruApi {
    decltype(&::PassThruOpen) open = nullptr;
    decltype(&::PassThruClose) close = nullptr;
    decltype(&::PassThruConnect) connect = nullptr;
    decltype(&::PassThruDisconnect) disconnect = nullptr;
    decltype(&::PassThruReadMsgs) read_msgs = nullptr;
    decltype(&::PassThruWriteMsgs) write_msgs = nullptr;
    decltype(&::PassThruStartPeriodicMsg) start_periodic = nullptr;
    decltype(&::PassThruStopPeriodicMsg) stop_periodic = nullptr;
    decltype(&::PassThruStartMsgFilter) start_filter = nullptr;
    decltype(&::PassThruStopMsgFilter) stop_filter = nullptr;
    decltype(&::PassThruSetProgrammingVoltage) set_voltage = nullptr;
    decltype(&::PassThruReadVersion) read_version = nullptr;
    decltype(&::PassThruGetLastError) get_last_error = nullptr;
    decltype(&::PassThruIoctl) ioctl = nullptr;
    decltype(&::VornekDeviceTarget) device_target = nullptr;

    // The calling thread's last-error text as PassThruGetLastError gives it.
    std::string last_error() const;
};

// An exported function: its name and the bytes of arguments a 32-bit caller pushes.
struct ExportInfo {
    const char* name;
    unsigned arg_bytes;
};

inline constexpr ExportInfo kExports[] = {
    {"PassThruClose", 4},
    {"PassThruConnect", 20},
    {"PassThruDisconnect", 4},
    {"PassThruGetLastError", 4},
    {"PassThruIoctl", 16},
    {"PassThruOpen", 8},
    {"PassThruReadMsgs", 16},
    {"PassThruReadVersion", 16},
    {"PassThruSetProgrammingVoltage", 12},
    {"PassThruStartMsgFilter", 24},
    {"PassThruStartPeriodicMsg", 16},
    {"PassThruStopMsgFilter", 8},
    {"PassThruStopPeriodicMsg", 8},
    {"PassThruWriteMsgs", 16},
    {"VornekDeviceTarget", 12},
};

// The address of an export by name, or null; `module` is the loaded DLL.
void* find_export(void* module, const char* name);

// Every function found, or the name of the first one missing.
std::optional<PassThruApi> load_api(void* module, std::string& missing);

}  // namespace vornek::winhost
