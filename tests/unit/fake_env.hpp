#pragma once
// Virtual time and a scripted port list and opener for the unit waits.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "unit/link_support.hpp"

namespace vornek::test {

using std::chrono::milliseconds;

struct FakeWorld {
    milliseconds now{0};
    std::vector<milliseconds> sleeps;

    // What the port list holds at a virtual time.
    std::function<std::vector<UsbUnitPort>(milliseconds)> ports = [](milliseconds) {
        return std::vector<UsbUnitPort>{};
    };
    // The outcome of an open at a virtual time.
    std::function<Result<std::unique_ptr<Transport>>(const std::string&, milliseconds)> opener =
        [](const std::string&, milliseconds) -> Result<std::unique_ptr<Transport>> {
        return fail("no such port");
    };

    struct Open {
        std::string name;
        milliseconds at;
    };
    std::vector<Open> opens;

    UnitClock clock() {
        return UnitClock{[this] { return std::chrono::steady_clock::time_point{} + now; },
                         [this](milliseconds d) {
                             sleeps.push_back(d);
                             now += d;
                         }};
    }

    UnitEnv env() {
        return UnitEnv{clock(), [this] { return ports(now); },
                       [this](const std::string& name) {
                           opens.push_back({name, now});
                           return opener(name, now);
                       }};
    }
};

}  // namespace vornek::test
