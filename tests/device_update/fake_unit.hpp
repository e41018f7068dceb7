#pragma once
// A unit that takes firmware updates: the simulated unit on a pseudo-terminal, answering
// from a small model of its versions, lock state and OTA staging, on a virtual clock. The
// unit is reached as "COM7" (and, after a reboot, under the name the model gives).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "tests/support/sim_unit.hpp"
#include "unit/link_support.hpp"

namespace vornek::test {

using std::chrono::milliseconds;

// Time that passes only when the code under test sleeps; readable from any thread.
class VirtualClock {
  public:
    UnitClock clock();
    milliseconds now() const { return milliseconds{ms_.load()}; }
    void advance(milliseconds d) { ms_ += d.count(); }

  private:
    std::atomic<std::int64_t> ms_{0};
};

struct UnitModel {
    std::uint32_t esp = 0x010008;
    std::uint32_t stm32 = 0;
    std::uint32_t flags = 0x3F;                    // bit 8: decrypts updates
    std::optional<std::uint32_t> security = 0x1F;  // none: GET_SECURITY refused
    std::uint8_t status_flags = 0;                 // GET_STATUS byte 0
    milliseconds busy_until{0};                    // GET_VERSION refused with 14 before this

    // What the activation of each kind of image installs.
    std::uint32_t loader_version = 0x010009;
    std::uint32_t esp_version = 0x01000A;
    std::uint32_t stm32_version = 0x010203;
    bool loader_decrypts = true;
    bool activation_takes = true;
    bool activate_replies = true;

    // Port list: the name now, the name after the next reboot, whether it comes back.
    std::string port_name = "COM7";
    std::string port_after_reboot = "COM7";
    std::optional<std::string> serial = "VK-0001";
    bool comes_back = true;
    bool listed = true;  // false: opens, but the port list does not show it
    int gone_lists = 0;  // listings that still miss the unit

    // The last staged image.
    Bytes staged;
    std::uint32_t staged_target = 0;
    bool staged_encrypted = false;
    int activations = 0;
};

class FakeUnit {
  public:
    FakeUnit();

    sim::SimUnit& sim() { return sim_; }
    VirtualClock& clock() { return clock_; }

    // Reads or changes the model under its lock.
    UnitModel model() const;
    void edit(const std::function<void(UnitModel&)>& change);

    // The virtual clock, the model's port list and an opener that reaches the pty under
    // every name the model has used.
    UnitEnv env();

    // The requests of one command, in order.
    std::vector<Frame> sent(std::uint8_t cmd) const { return sim_.requests_for(cmd); }
    std::vector<std::uint8_t> commands() const;

  private:
    void install_handlers();
    void reboot_locked();

    VirtualClock clock_;
    mutable std::mutex mutex_;  // guards model_
    UnitModel model_;
    // Last, so its thread stops before the handlers' state goes.
    sim::SimUnit sim_;
};

}  // namespace vornek::test
