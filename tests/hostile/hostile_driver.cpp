#include "tests/hostile/hostile_driver.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "protocol/codes.hpp"

namespace vornek::hostile {
namespace fs = std::filesystem;

namespace {

template <class Fn>
bool bind(void* handle, const char* name, Fn& fn) {
    // POSIX guarantees that dlsym's object pointer converts to a function pointer.
    void* sym = dlsym(handle, name);
    fn = reinterpret_cast<Fn>(sym);
    return sym != nullptr;
}

bool bind_all(void* h, Exports& a) {
    return bind(h, "PassThruOpen", a.open) && bind(h, "PassThruClose", a.close) &&
           bind(h, "PassThruConnect", a.connect) && bind(h, "PassThruDisconnect", a.disconnect) &&
           bind(h, "PassThruReadMsgs", a.read_msgs) && bind(h, "PassThruWriteMsgs", a.write_msgs) &&
           bind(h, "PassThruStartPeriodicMsg", a.start_periodic) &&
           bind(h, "PassThruStopPeriodicMsg", a.stop_periodic) &&
           bind(h, "PassThruStartMsgFilter", a.start_filter) &&
           bind(h, "PassThruStopMsgFilter", a.stop_filter) &&
           bind(h, "PassThruSetProgrammingVoltage", a.set_programming_voltage) &&
           bind(h, "PassThruReadVersion", a.read_version) &&
           bind(h, "PassThruGetLastError", a.get_last_error) && bind(h, "PassThruIoctl", a.ioctl) &&
           bind(h, "VornekDeviceTarget", a.device_target);
}

}  // namespace

std::unique_ptr<Driver> Driver::load() {
    std::string dir = (fs::temp_directory_path() / "vornek-hostile-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return nullptr;
    }
    std::unique_ptr<Driver> d(new Driver());
    d->dir_ = dir;
    const fs::path copy = fs::path(dir) / "vornek_j2534.so";
    std::error_code ec;
    fs::copy_file(VORNEK_J2534_PATH, copy, ec);
    if (ec) {
        ADD_FAILURE() << "copy of " << VORNEK_J2534_PATH << ": " << ec.message();
        return nullptr;
    }
    d->handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (d->handle_ == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return nullptr;
    }
    if (!bind_all(d->handle_, d->api_)) {
        ADD_FAILURE() << "an export is missing";
        return nullptr;
    }
    return d;
}

Driver::~Driver() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string Driver::last_error() const {
    char buf[80];
    std::memset(buf, 0x55, sizeof buf);
    if (api_.get_last_error(buf) != STATUS_NOERROR) return "<PassThruGetLastError failed>";
    if (std::memchr(buf, 0, sizeof buf) == nullptr) return "<no NUL in the 80 bytes>";
    return buf;
}

Watchdog::Watchdog(std::string what, milliseconds limit) {
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "hang: %s still running after %lld ms\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

Unit::Unit(Link link) {
    sim::install_default_answers(sim);
    if (link == Link::Tcp) {
        EXPECT_TRUE(sim.listen_tcp().ok());
        target = "127.0.0.1:" + std::to_string(sim.port());
    } else {
        EXPECT_TRUE(sim.open_pty().ok());
        target = sim.pty_path();
    }
}

Session::Session(Unit& unit, unsigned long protocol, std::shared_ptr<Driver> shared)
    : lib(shared ? std::move(shared) : std::shared_ptr<Driver>(Driver::load())) {
    if (!lib) return;
    const Exports& api = *operator->();
    const auto opened = guarded(*lib, "PassThruOpen", [&] {
        return api.open(const_cast<char*>(unit.target.c_str()), &device);
    });
    EXPECT_EQ(opened.status, STATUS_NOERROR) << opened.text;
    if (opened.status != STATUS_NOERROR) return;
    const auto connected = guarded(*lib, "PassThruConnect", [&] {
        return api.connect(device, protocol, 0, 500000, &channel);
    });
    EXPECT_EQ(connected.status, STATUS_NOERROR) << connected.text;
    unit.sim.clear_requests();
}

void Session::deliver(Unit& unit, const std::vector<sim::SimEvent>& events) const {
    sim::Response r = sim::Response::ok();
    for (const auto& e : events) r = r.event_after(e);
    unit.sim.push(cmd::CLEAR_TX_BUFFER, r);
    for (int i = 0; i < 2; ++i) {
        const auto o = guarded(*lib, "CLEAR_TX_BUFFER", [&] {
            return (*this)->ioctl(channel, CLEAR_TX_BUFFER, nullptr, nullptr);
        });
        EXPECT_EQ(o.status, STATUS_NOERROR) << o.text;
    }
}

PASSTHRU_MSG make_msg(unsigned long protocol, const Bytes& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataSize = static_cast<unsigned long>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace vornek::hostile
