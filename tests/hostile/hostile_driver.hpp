#pragma once
// Host side of the hostile-unit suite: a private copy of the built driver library loaded
// with dlopen as a J2534 host loads it, a simulated unit on loopback TCP or a
// pseudo-terminal, and a watchdog that names a hung call instead of leaving it to ctest.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "j2534/passthru.hpp"
#include "tests/lib/host_library.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::hostile {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The fifteen exports of one loaded copy.
using Exports = test::PassThruApi;

// One copy of the library in a folder of its own, so its registry and identifiers start
// fresh. The copy stays loaded until the process ends, as a host may leave devices open.
class Driver {
  public:
    // Fails the calling test and gives null when a step fails.
    static std::unique_ptr<Driver> load();

    const Exports* operator->() const { return &lib_->api(); }
    // PassThruGetLastError on the calling thread, checked for its terminating NUL.
    std::string last_error() const;

  private:
    Driver() = default;
    std::unique_ptr<test::HostLibrary> lib_;
};

// Aborts the process, naming `what`, when the scope is still running after `limit`: a
// hung call cannot be interrupted, but it can be reported before ctest's time-out hides it.
class Watchdog {
  public:
    Watchdog(std::string what, milliseconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;  // guards done_
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Generous: the longest single call here waits a few seconds at most.
inline constexpr milliseconds kCallLimit = 20s;

// The resident set of this process in bytes, from /proc/self/statm.
std::size_t resident_bytes();

enum class Link { Tcp, Pty };

// A simulated unit with the default answers, serving on 127.0.0.1 or a pseudo-terminal.
struct Unit {
    sim::SimUnit sim;
    std::string target;  // the name PassThruOpen is given

    explicit Unit(Link link = Link::Tcp);
};

// A call's end: its status and the calling thread's last-error text right after it.
struct Outcome {
    unsigned long status = 0;
    std::string text;
};

// Runs `f` (giving a status) on this thread under a watchdog.
template <class F>
Outcome guarded(const Driver& lib, const std::string& what, F&& f,
                milliseconds limit = kCallLimit) {
    Watchdog dog(what, limit);
    Outcome o;
    o.status = f();
    o.text = lib.last_error();
    return o;
}

// One device open on `unit` with one channel of `protocol` connected, through `lib` or a
// fresh copy; the unit's request log is cleared afterwards.
struct Session {
    std::shared_ptr<Driver> lib;
    unsigned long device = 0;
    unsigned long channel = 0;

    explicit Session(Unit& unit, unsigned long protocol = CAN,
                     std::shared_ptr<Driver> shared = nullptr);
    const Exports* operator->() const { return lib->operator->(); }
    std::string last_error() const { return lib->last_error(); }
    bool ready() const { return lib && device != 0 && channel != 0; }

    // Files events in the driver's queues: they ride behind the reply of a harmless
    // request, and a second request makes sure every byte before its reply was read.
    void deliver(Unit& unit, const std::vector<sim::SimEvent>& events) const;
};

PASSTHRU_MSG make_msg(unsigned long protocol, const Bytes& data);

// Bytes 0, 1, 2, ... of the given length (wrapping at 256).
Bytes counting(std::size_t n);

}  // namespace vornek::hostile
