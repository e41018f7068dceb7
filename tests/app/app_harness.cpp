/*
 * Builds an App whose outside calls end in recorders, scripted functions or the simulated unit, so
 * tests drive the real App without a device. start_usb() or start_wifi() opens the simulator,
 * installs its default answers, points the World at it and makes the App last. Most seams are
 * closures that hold a pointer to the World, so a test can change units, connect_error, fetch or
 * device_update later and the next call sees it. For the same reason the World must outlive the
 * App.
 */
#include "tests/app/app_harness.hpp"

#include "discover/serial_link.hpp"
#include "tcp/socket_addr.hpp"

namespace vornek::app::test {

World::World() {
    // The defaults fail or return an empty result, so a test that forgets to script a step gets a
    // visible failure and no download, file or started process.
    fetch = [] { return Result<update::Manifest>(fail("offline")); };
    device_update = [](DeviceUpdateJob&, const UpdateCallback&) {
        return UpdateOutcome{false, "not scripted", std::nullopt, {}};
    };
    installer.download = [](const std::string&, std::string_view, const update::ProgressFn&) {
        return Result<Bytes>(fail("not scripted"));
    };
    installer.temp_dir = [] { return std::string("/nonexistent"); };
    installer.save_file = [](const std::string&, ByteView) { return Status(fail("no")); };
    installer.start_elevated = [](const std::string&) { return platform::ElevatedStart{}; };
}

AppSeams World::seams() {
    AppSeams s;
    s.list_units = [this] { return units; };
    s.open_serial = [](const std::string& name) -> Result<std::unique_ptr<Transport>> {
        auto port = open_serial(name);
        if (!port) return fail(port.error());
        return std::unique_ptr<Transport>(std::make_unique<SerialLink>(std::move(port.value())));
    };
    s.tcp_connector = [this](const SocketAddr& to, std::uint32_t timeout_ms) {
        // Recorded before the error check, so a failed attempt is counted too.
        dialled.push_back(to_string(to));
        if (connect_error) return platform::OsResult<platform::TcpSocket>(*connect_error);
        const SocketAddr loopback = SocketAddr::v4(127, 0, 0, 1, loopback_port);
        return platform::TcpSocket::connect(to_endpoint(loopback), timeout_ms);
    };
    s.check_for_updates = [this] { return fetch(); };
    // Copied when the seams are made: changes to World::installer after make_app() do not reach
    // that App.
    s.installer = installer;
    s.plan_update = [](const UnitUpdateState& state, const update::Firmware& fw) {
        return plan_update(state, fw);
    };
    s.run_device_update = [this](DeviceUpdateJob job, const UpdateCallback& events) {
        // The script gets the job by reference and may move the link out of it, so the job
        // recorded afterwards can hold a moved-from link.
        auto outcome = device_update(job, events);
        device_jobs.push_back(std::move(job));
        return outcome;
    };
    s.spawn = [this](std::function<void()> job) { jobs.pending.push_back(std::move(job)); };
    return s;
}

std::unique_ptr<App> World::make_app() {
    return std::make_unique<App>(host, seams());
}

void AppOnUnit::start_usb(std::optional<std::string> usb_serial) {
    ASSERT_TRUE(sim.open_pty().ok());
    sim::install_default_answers(sim);
    // Set before make_app(), because the App scans for units while it starts.
    world.units = {UsbUnitPort{sim.pty_path(), std::move(usb_serial), true}};
    app = world.make_app();
}

void AppOnUnit::start_wifi() {
    ASSERT_TRUE(sim.listen_tcp().ok());
    sim::install_default_answers(sim);
    world.loopback_port = sim.port();
    app = world.make_app();
    // The WiFi entry follows the listed units, so its index equals their number, which is 0 when
    // no unit is listed.
    app->selected_port = app->ports.size();
}

void AppOnUnit::connect() {
    app->carry_out(UiAction::of(UiAction::Kind::Connect));
    ASSERT_TRUE(app->connection.has_value()) << ::testing::PrintToString(app->activity_log);
}

bool AppOnUnit::logged(const std::string& line) const {
    for (const auto& l : app->activity_log) {
        if (l == line) return true;
    }
    return false;
}

update::Manifest manifest_with_installer(const std::string& version) {
    update::Manifest m;
    m.installer = update::InstallerRelease{version, "http://127.0.0.1:1/setup.exe", "00", ""};
    return m;
}

Bytes version_body(std::uint32_t esp, std::uint32_t stm32, std::uint32_t flags,
                   std::uint8_t hw_rev) {
    // Four leading bytes with hw_rev at offset 1, then three 32-bit values, 16 bytes in all.
    Bytes b = {0, hw_rev, 0, 0};
    put_u32(b, esp);
    put_u32(b, stm32);
    put_u32(b, flags);
    return b;
}

}  // namespace vornek::app::test
