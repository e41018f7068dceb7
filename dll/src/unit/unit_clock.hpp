#pragma once
// The clock the unit operations wait on; tests hand in a virtual one.

#include <chrono>
#include <functional>

namespace vornek {

struct UnitClock {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::function<TimePoint()> now;
    std::function<void(std::chrono::milliseconds)> sleep;  // blocks the calling thread
};

// steady_clock and this_thread::sleep_for. Returned by value: workers touch no static
// object with a destructor.
UnitClock system_unit_clock();

}  // namespace vornek
