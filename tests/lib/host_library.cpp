/*
 * Gives each test its own loaded driver: load() makes a temporary folder, copies the built library
 * into it, adds the optional configuration, loads the copy and fills the function table. The other
 * HostLibrary calls go through that table, so they need a completed load(). The destructor deletes
 * the folder but leaves the library loaded. ScopedEnv changes a process-wide environment variable
 * and puts the earlier state back at the end of its scope.
 */
#include "tests/lib/host_library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace vornek::test {
namespace fs = std::filesystem;

namespace {

// A missing symbol leaves fn null and gives false.
template <class Fn>
bool bind(void* handle, const char* name, Fn& fn) {
    // dlsym hands out an object pointer; POSIX guarantees it converts to a function pointer.
    void* sym = dlsym(handle, name);
    fn = reinterpret_cast<Fn>(sym);
    return sym != nullptr;
}

}  // namespace

std::unique_ptr<HostLibrary> HostLibrary::load(const std::string& file_name,
                                               const std::optional<std::string>& cfg) {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and holds the real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vornek-host-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return nullptr;
    }
    std::unique_ptr<HostLibrary> lib(new HostLibrary());
    // From here on an early return destroys lib, and its destructor removes the folder just made.
    lib->dir_ = tmpl;
    const fs::path copy = fs::path(tmpl) / file_name;
    lib->path_ = copy.string();
    std::error_code ec;
    fs::copy_file(VORNEK_J2534_PATH, copy, ec);
    if (ec) {
        ADD_FAILURE() << "copy of " << VORNEK_J2534_PATH << " failed: " << ec.message();
        return nullptr;
    }
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the library is loaded.
    if (cfg) std::ofstream(fs::path(tmpl) / "vornek_j2534.cfg", std::ios::binary) << *cfg;
    // A separate file at its own path is what makes the loader give this copy its own globals;
    // RTLD_LOCAL keeps its exports from resolving symbols of later copies.
    lib->handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle_ == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return nullptr;
    }
    PassThruApi& a = lib->api_;
    const bool all =
        bind(lib->handle_, "PassThruOpen", a.open) &&
        bind(lib->handle_, "PassThruClose", a.close) &&
        bind(lib->handle_, "PassThruConnect", a.connect) &&
        bind(lib->handle_, "PassThruDisconnect", a.disconnect) &&
        bind(lib->handle_, "PassThruReadMsgs", a.read_msgs) &&
        bind(lib->handle_, "PassThruWriteMsgs", a.write_msgs) &&
        bind(lib->handle_, "PassThruStartPeriodicMsg", a.start_periodic) &&
        bind(lib->handle_, "PassThruStopPeriodicMsg", a.stop_periodic) &&
        bind(lib->handle_, "PassThruStartMsgFilter", a.start_filter) &&
        bind(lib->handle_, "PassThruStopMsgFilter", a.stop_filter) &&
        bind(lib->handle_, "PassThruSetProgrammingVoltage", a.set_programming_voltage) &&
        bind(lib->handle_, "PassThruReadVersion", a.read_version) &&
        bind(lib->handle_, "PassThruGetLastError", a.get_last_error) &&
        bind(lib->handle_, "PassThruIoctl", a.ioctl) &&
        bind(lib->handle_, "VornekDeviceTarget", a.device_target);
    if (!all) {
        ADD_FAILURE() << "an export is missing";
        return nullptr;
    }
    return lib;
}

HostLibrary::~HostLibrary() {
    // The copy stays loaded: a host may leave devices open, and their state goes with the
    // process. Its folder can go now.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string HostLibrary::last_error() const {
    char buf[80];
    // The non-zero fill makes a missing terminator visible: strnlen then stops at 80 bytes instead
    // of running past the buffer.
    std::memset(buf, 0x55, sizeof buf);
    if (api_.get_last_error(buf) != STATUS_NOERROR) return "<GetLastError failed>";
    return std::string(buf, strnlen(buf, sizeof buf));
}

std::string HostLibrary::target(unsigned long device_id) const {
    char buf[256] = {};
    if (api_.device_target(device_id, buf, sizeof buf) != STATUS_NOERROR) return {};
    return buf;
}

unsigned long HostLibrary::open(const std::optional<std::string>& name,
                                unsigned long* status) const {
    unsigned long id = 0;
    void* p = name ? const_cast<char*>(name->c_str()) : nullptr;
    *status = api_.open(p, &id);
    return *status == STATUS_NOERROR ? id : 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before setenv, which can invalidate the pointer getenv gave. A
    // variable that was not set leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string cut79(const std::string& text) {
    return text.substr(0, 79);
}

}  // namespace vornek::test
