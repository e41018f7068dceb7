/*
 * Checks a unit for a firmware update, or carries the update out, from the command line. A run
 * fetches the manifest, opens the unit, reads its versions and security state, prints what it
 * found and works out a plan. Plan mode stops there, while update mode passes the open link on to
 * update_device. Failures travel up as a Status, and run_console_mode turns them into one line on
 * the error stream and an exit code of 1.
 */
#include "main/console_modes.hpp"

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <utility>

#include "device_update/update_plan.hpp"
#include "protocol/codes.hpp"
#include "unit/firmware_version.hpp"
#include "unit/identity.hpp"
#include "unit/link_support.hpp"
#include "update/manifest.hpp"

namespace vornek {
namespace {

constexpr std::uint32_t kKeysTimeoutMs = 3000;
constexpr std::uint32_t kVersionSeconds = 5;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a: each byte is mixed in by XOR before the multiplication, which wraps modulo 2^64.
// Swapping the two steps would change every fingerprint. An empty text gives the offset basis.
std::uint64_t fnv1a_64(std::string_view text) {
    std::uint64_t hash = kFnvOffset;
    for (const char c : text) {
        // Without the cast a byte above 0x7F would sign-extend where char is signed and flip the
        // upper 56 bits of the hash.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

void line(std::ostream& out, const std::string& text) {
    out << text << '\n' << std::flush;
}

std::string lock_text(const std::optional<SecurityState>& security) {
    if (!security) return "no (firmware predates GET_SECURITY)";
    if (security->locked()) return "yes";
    return fmt::format("no (flags 0x{:X})", security->flags);
}

// Names are compared exactly, so a port typed in another case finds no serial number; the run then
// goes on without one.
std::optional<std::string> serial_of(const std::string& port, const UnitEnv& env) {
    for (const UsbUnitPort& unit : env.list_ports()) {
        if (unit.port_name == port) return unit.serial_number;
    }
    return std::nullopt;
}

// One console run; a failure text stops it. The link closes when the run returns.
class ConsoleRun {
  public:
    ConsoleRun(ConsoleMode mode, const std::string& port, const ConsoleEnv& env)
        : mode_(mode), port_(port), env_(env), out_(*env.out) {}

    Status run();

  private:
    Status update(Device device, const std::optional<std::string>& serial,
                  const update::Firmware& firmware);

    ConsoleMode mode_;
    // Both references point at the caller's objects, so a run must not outlive them.
    const std::string& port_;
    const ConsoleEnv& env_;
    std::ostream& out_;
};

Status ConsoleRun::run() {
    const std::string url = env_.manifest_url();
    auto manifest = update::fetch_manifest(url, env_.update.http);
    if (!manifest) return std::move(manifest).take_error();
    if (!manifest->firmware) return fail(fmt::format("{} publishes no device firmware", url));
    // Refers into the manifest, which therefore has to live until update returns.
    const update::Firmware& firmware = *manifest->firmware;

    const std::optional<std::string> serial = serial_of(port_, env_.update.unit);
    auto device = open_unit(port_, env_.update.unit);
    if (!device) return std::move(device).take_error();
    auto versions = get_version_retry(*device, kVersionSeconds, env_.update.unit.clock);
    if (!versions) return std::move(versions).take_error();
    auto security = get_security(*device);
    if (!security) return std::move(security).take_error();

    line(out_, fmt::format("{}: keys fingerprint {} (as in the commissioning units.csv)", port_,
                           keys_fingerprint(*device)));
    line(out_, fmt::format("{} ({}): ESP {} / STM32 {}, decrypts updates: {}, locked: {}", port_,
                           serial.value_or("no USB serial"), version_text(versions->esp),
                           version_text(versions->stm32),
                           versions->decrypts_updates() ? "yes" : "no", lock_text(*security)));

    auto plan = plan_update(UnitUpdateState{*security, *versions}, firmware);
    if (!plan) return std::move(plan).take_error();
    // An empty plan ends the run with success in both modes, and update_device is not called.
    if (plan->empty()) {
        line(out_, "up to date");
        return {};
    }
    line(out_, fmt::format("plan: {}", plan_text(*plan)));
    if (mode_ == ConsoleMode::Plan) return {};
    // The link moves into update here, so device must not be used after this line.
    return update(std::move(device).value(), serial, firmware);
}

Status ConsoleRun::update(Device device, const std::optional<std::string>& serial,
                          const update::Firmware& firmware) {
    std::ostream& out = out_;
    UpdateOutcome outcome = update_device(
        std::move(device), port_, serial, firmware,
        [&out](UpdateEvent event) { print_progress(event, out); }, env_.update);
    if (!outcome.ok) return fail(std::move(outcome.text));
    line(out_, fmt::format("done: {} (unit now on {})", outcome.text, outcome.port_name));
    // The fingerprint is read again over the link that the outcome holds, so it can be compared
    // with the one printed before the update.
    line(out_, fmt::format("{}: keys fingerprint {}", outcome.port_name,
                           keys_fingerprint(*outcome.link)));
    return {};
}

}  // namespace

ConsoleEnv system_console_env() {
    return ConsoleEnv{&std::cout, &std::cerr, system_update_env(),
                      [] { return update::manifest_url(); }};
}

int run_console_mode(ConsoleMode mode, const std::string& port) {
    return run_console_mode(mode, port, system_console_env());
}

int run_console_mode(ConsoleMode mode, const std::string& port, const ConsoleEnv& env) {
    ConsoleRun run(mode, port, env);
    if (auto done = run.run(); !done) {
        line(*env.err, fmt::format("stopped: {}", done.error()));
        return 1;
    }
    return 0;
}

std::string keys_fingerprint(Device& device) {
    // Both requests go out whatever the first one gave.
    auto credentials = device.request(0, cmd::GET_CREDENTIALS, {}, kKeysTimeoutMs);
    auto passkey = device.request(0, cmd::GET_PASSKEY, {}, kKeysTimeoutMs);
    // A body shorter than kCredentialsBodySize counts as unreadable, so parse_credentials is not
    // given a short one.
    if (!credentials || credentials->body.size() < kCredentialsBodySize) {
        return "unavailable (credentials not readable)";
    }
    const Credentials keys = parse_credentials(credentials->body);
    std::string passkey_text;
    // A missing or short passkey leaves the text empty and a hash still comes out, so one unit
    // shows a different fingerprint when its passkey cannot be read.
    if (passkey && passkey->body.size() >= 4) {
        passkey_text = fmt::format("{}", get_u32(passkey->body.data()));
    }
    const std::string hashed = fmt::format("{}|{}|{}", keys.ssid, keys.passphrase, passkey_text);
    // Padding to 16 digits keeps leading zeros, and the cut keeps the upper 48 bits:
    // 0x0123456789abcdef gives 0123456789ab.
    return fmt::format("{:016x}", fnv1a_64(hashed)).substr(0, 12);
}

void print_progress(const UpdateEvent& event, std::ostream& out) {
    switch (event.kind) {
        case UpdateEvent::Kind::Stage:
            line(out, fmt::format("== {}", event.text));
            break;
        case UpdateEvent::Kind::Detail:
            line(out, fmt::format("   {}", event.text));
            break;
        case UpdateEvent::Kind::Fraction:
            break;
    }
}

}  // namespace vornek
