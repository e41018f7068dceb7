/*
 * Brings a unit's serial port back into use across a restart. wait_for_unit_to_return runs the
 * steps in order: see the port vanish, see it listed again, let it settle, open it, read its
 * versions. Each wait has its own limit and the first failure ends the sequence, except that a
 * port which never vanishes is tolerated. Ports, links and time are reached through UnitEnv.
 */
#include "unit/link_support.hpp"

#include <fmt/format.h>

#include "unit/link_texts.hpp"

namespace vornek {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kOpenRetryFor{5};
constexpr milliseconds kOpenRetryPause{500};
constexpr seconds kLeaveWait{10};
constexpr milliseconds kLeavePoll{300};
constexpr seconds kReturnWait{40};
constexpr milliseconds kReturnFirstPause{2000};
constexpr milliseconds kReturnPoll{400};
constexpr milliseconds kSettlePause{1500};
constexpr std::uint32_t kReturnVersionSeconds = 12;

// Polls until the port is no longer listed, or gives up quietly after 10 s.
void wait_for_port_to_go(const std::string& port_name,
                         const std::optional<std::string>& serial_number, const UnitEnv& env) {
    const auto deadline = env.clock.now() + kLeaveWait;
    // Running out of time is no error: a quick restart may fall between two polls, and the next
    // wait then finds the port already listed.
    while (env.clock.now() < deadline) {
        if (!find_port(port_name, serial_number, env)) return;
        env.clock.sleep(kLeavePoll);
    }
}

// Polls until the port is listed again; the first pause counts within the 40 s.
Result<std::string> wait_for_port_to_come(const std::string& port_name,
                                          const std::optional<std::string>& serial_number,
                                          const UnitEnv& env) {
    const auto deadline = env.clock.now() + kReturnWait;
    env.clock.sleep(kReturnFirstPause);
    for (;;) {
        // Checked before looking, so a port that appears at 40 s is too late. If listing takes no
        // time, the looks fall at 2.0 s, 2.4 s and so on up to 39.6 s.
        if (env.clock.now() >= deadline) {
            return fail(
                fmt::format("the unit did not come back on USB within {} s", kReturnWait.count()));
        }
        if (auto found = find_port(port_name, serial_number, env)) return std::move(*found);
        env.clock.sleep(kReturnPoll);
    }
}

}  // namespace

Result<Device> open_unit(const std::string& port_name, const UnitEnv& env) {
    const auto deadline = env.clock.now() + kOpenRetryFor;
    for (;;) {
        auto link = env.open_link(port_name);
        if (link) return Device(std::move(link).value());
        // Exactly 5 s is not yet too late: if every attempt fails instantly, the last one comes at
        // 5.5 s.
        if (env.clock.now() > deadline) {
            return fail(fmt::format("{}: {}", port_name, link.error()));
        }
        env.clock.sleep(kOpenRetryPause);
    }
}

std::optional<std::string> find_port(const std::string& port_name,
                                     const std::optional<std::string>& serial_number,
                                     const UnitEnv& env) {
    const std::vector<UsbUnitPort> ports = env.list_ports();
    for (const UsbUnitPort& port : ports) {
        // A unit may come back under another COM name; only the serial number can follow it there,
        // so the current name is returned.
        const bool match =
            serial_number ? port.serial_number == serial_number : port.port_name == port_name;
        if (match) return port.port_name;
    }
    return std::nullopt;
}

Result<ReturnedUnit> wait_for_unit_to_return(const std::string& port_name,
                                             const std::optional<std::string>& serial_number,
                                             const UnitEnv& env) {
    // Without this wait, the listing from before the restart could be taken for the unit's return.
    wait_for_port_to_go(port_name, serial_number, env);
    auto found = wait_for_port_to_come(port_name, serial_number, env);
    if (!found) return std::move(found).take_error();

    env.clock.sleep(kSettlePause);
    // Opens the name just found, not port_name. The limits of all steps add up to 68.5 s (10 + 40
    // + 1.5 + 5 + 12), and a call in progress can overrun its own.
    auto device = open_unit(*found, env);
    if (!device) return std::move(device).take_error();
    auto versions = get_version_retry(*device, kReturnVersionSeconds, env.clock);
    if (!versions) return std::move(versions).take_error();
    return ReturnedUnit{std::move(device).value(), std::move(found).value(), versions.value()};
}

Result<Reply> request_checked(Device& device, std::uint8_t cmd, ByteView payload,
                              std::uint32_t timeout_ms) {
    auto reply = device.request(0, cmd, payload, timeout_ms);
    if (!reply) return fail(request_error_text(reply.error()));
    return std::move(reply).value();
}

}  // namespace vornek
