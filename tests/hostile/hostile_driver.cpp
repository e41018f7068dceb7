/*
 * Loads the driver, opens a simulated unit through it and runs each guarded call against a time
 * limit. A Unit must be serving before a Session is built on it, since the Session opens the
 * device by the unit's target and then connects a channel, keeping both identifiers for the test.
 * Failures along the way are reported to gtest and leave the identifiers for ready() to judge.
 */
#include "tests/hostile/hostile_driver.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "protocol/codes.hpp"

namespace vornek::hostile {

std::unique_ptr<Driver> Driver::load() {
    auto lib = test::HostLibrary::load();
    if (!lib) return nullptr;
    std::unique_ptr<Driver> d(new Driver());
    d->lib_ = std::move(lib);
    return d;
}

std::string Driver::last_error() const {
    char buf[80];
    // The non-zero fill makes a missing terminator show up, instead of a stray zero on the stack
    // passing for one.
    std::memset(buf, 0x55, sizeof buf);
    if (lib_->api().get_last_error(buf) != STATUS_NOERROR) return "<PassThruGetLastError failed>";
    if (std::memchr(buf, 0, sizeof buf) == nullptr) return "<no NUL in the 80 bytes>";
    return buf;
}

Watchdog::Watchdog(std::string what, milliseconds limit) {
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a call that ends before this thread gets
        // here is not missed, and spurious wake-ups do not end the wait.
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
    // The thread uses the mutex, the condition variable and done_, so it must have ended before
    // those members are destroyed.
    thread_.join();
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    // statm counts pages, the second number being the resident ones: 1000 pages of 4096 bytes give
    // 4096000.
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
    // Both identifiers stay 0 here, so ready() is false.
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
    // With no events the two requests still serve to read what is already on the link.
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
    // The copy is not bounded, so data must fit in m.Data; the bytes behind it stay zero.
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace vornek::hostile
