#pragma once
// A test host: loads a private copy of the built driver library the way a J2534 host
// application does, through dlopen and the exported names only.

#include <memory>
#include <optional>
#include <string>

#include "j2534/passthru.hpp"

namespace vornek::test {

struct PassThruApi {
    decltype(&PassThruOpen) open = nullptr;
    decltype(&PassThruClose) close = nullptr;
    decltype(&PassThruConnect) connect = nullptr;
    decltype(&PassThruDisconnect) disconnect = nullptr;
    decltype(&PassThruReadMsgs) read_msgs = nullptr;
    decltype(&PassThruWriteMsgs) write_msgs = nullptr;
    decltype(&PassThruStartPeriodicMsg) start_periodic = nullptr;
    decltype(&PassThruStopPeriodicMsg) stop_periodic = nullptr;
    decltype(&PassThruStartMsgFilter) start_filter = nullptr;
    decltype(&PassThruStopMsgFilter) stop_filter = nullptr;
    decltype(&PassThruSetProgrammingVoltage) set_programming_voltage = nullptr;
    decltype(&PassThruReadVersion) read_version = nullptr;
    decltype(&PassThruGetLastError) get_last_error = nullptr;
    decltype(&PassThruIoctl) ioctl = nullptr;
    decltype(&VornekDeviceTarget) device_target = nullptr;
};

class HostLibrary {
  public:
    // Copies the library into a new folder as `file_name`, writes vornek_j2534.cfg beside
    // it when `cfg` is given, and loads the copy with its own process-wide state.
    // Fails the calling test (and gives null) when any step fails.
    static std::unique_ptr<HostLibrary> load(const std::string& file_name = "vornek_j2534.so",
                                             const std::optional<std::string>& cfg = {});
    ~HostLibrary();

    const PassThruApi& api() const { return api_; }
    // The loaded copy's full path.
    std::string path() const { return path_; }
    const PassThruApi* operator->() const { return &api_; }

    // PassThruGetLastError on the calling thread.
    std::string last_error() const;
    // VornekDeviceTarget with a roomy buffer (empty on failure).
    std::string target(unsigned long device_id) const;
    // PassThruOpen with a text name (nullopt passes a null pointer); the DeviceID or 0.
    unsigned long open(const std::optional<std::string>& name, unsigned long* status) const;

  private:
    HostLibrary() = default;

    std::string dir_;
    std::string path_;
    void* handle_ = nullptr;
    PassThruApi api_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The first 79 bytes, as PassThruGetLastError hands a text out.
std::string cut79(const std::string& text);

}  // namespace vornek::test
