/*
 * Supplies the real clock, a monotonic one, so changing the system time does not move deadlines.
 */
#include "unit/unit_clock.hpp"

#include <thread>

namespace vornek {

UnitClock system_unit_clock() {
    return UnitClock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

}  // namespace vornek
