// Runs the real window with the App put in a fixed state, for screenshots of screens that
// need a unit: `window_states connected|light|dialog|notice`. Nothing is sent anywhere: the link
// writes into nothing and every worker job is dropped.
#include <cstdio>
#include <string>

#include "main/app.hpp"
#include "main/window_run.hpp"

namespace {

using namespace vornek;

class SilentTransport final : public Transport {
  public:
    Status write_all(std::span<const std::uint8_t>) override { return {}; }
    // Success with no bytes reads as a silent unit, so the read itself reports no link error.
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t) override {
        return std::span<const std::uint8_t>();
    }
};

app::AppSeams quiet_seams() {
    app::AppSeams s;
    s.list_units = [] { return std::vector<UsbUnitPort>{{"COM3", "VF-000123", true}}; };
    // The job is destroyed without being run, so no worker result can arrive and change the fixed
    // state.
    s.spawn = [](std::function<void()>) {};
    s.plan_update = [](const UnitUpdateState&, const update::Firmware&) -> Result<UpdatePlan> {
        return UpdatePlan{{UpdateStep::Esp}};
    };
    return s;
}

// Fills in the App's fields directly, with no exchange over the link. Port and serial repeat the
// entry that quiet_seams() lists, so the connected unit and the port list agree; change them
// together.
void connected(app::App& a) {
    a.connection = Device(std::make_unique<SilentTransport>());
    a.connected_target = "COM3";
    app::UnitIdentity id;
    id.serial = "VF-000123";
    id.esp = 0x010004;
    id.stm32 = 0x010100;
    id.flags = 0x15;
    id.vehicle_mv = 5200;
    id.factory_passkey = true;
    id.hw_rev = 2;
    a.identity = id;
    a.credentials = Credentials{"VORNEK-0123", "not-a-real-passphrase"};
    a.passkey = 42;
    a.passkey_revealed = true;
    // The firmware entry sets an image for `esp` alone, which matches the single Esp step that the
    // fake planner returns.
    update::Manifest m;
    m.installer = update::InstallerRelease{"1.2.0", "https://example.invalid/setup.exe", "", ""};
    update::Firmware f;
    f.esp = update::FwImage{"1.2.0", "https://example.invalid/esp.bin", ""};
    f.notes = "Faster CAN start.";
    m.firmware = f;
    a.manifest = m;
    a.log("connected over USB (COM3)");
    a.log("identity: VF-000123");
}

}  // namespace

int main(int argc, char** argv) {
    // An unknown word matches none of the tests below and so shows the plain connected state.
    const std::string state = argc > 1 ? argv[1] : "connected";
    // Every state starts from the connected one; light, dialog and notice each change one thing on
    // top of it, so connected() has to run first.
    const Status run = window::run_window([&](std::shared_ptr<window::ImGuiHost> host) {
        auto a = std::make_unique<app::App>(host, quiet_seams());
        connected(*a);
        if (state == "light") host->set_theme(app::ThemeChoice::Light);
        if (state == "dialog") a->confirmation = app::ConfirmKind::FactoryReset;
        if (state == "notice") {
            a->announcement = update::Announcement{"n1", "Driver notice",
                                                   "Close other J2534 tools before updating.",
                                                   "warn", "2026-12-01"};
        }
        return a;
    });
    if (!run) std::fprintf(stderr, "Error: %s\n", run.error().c_str());
    // quick_exit runs no static destructors or atexit handlers and need not flush stdio, so the
    // streams are flushed by hand first.
    std::fflush(nullptr);
    std::quick_exit(run ? 0 : 1);
}
