// The real outside world of the App: USB, serial and TCP links, the update server, the
// installer and the firmware update, each job on a detached thread.

#include <thread>

#include "discover/serial_link.hpp"
#include "main/app_seams.hpp"

namespace vornek::app {

AppSeams system_seams() {
    AppSeams s;
    s.list_units = [] { return find_units(); };
    s.open_serial = [](const std::string& port_name) -> Result<std::unique_ptr<Transport>> {
        auto port = open_serial(port_name);
        if (!port) return fail(port.error());
        return std::unique_ptr<Transport>(std::make_unique<SerialLink>(std::move(port.value())));
    };
    s.tcp_connector = [](const SocketAddr& to, std::uint32_t timeout_ms) {
        return platform::TcpSocket::connect(to_endpoint(to), timeout_ms);
    };
    s.check_for_updates = [] { return update::fetch_manifest(update::manifest_url()); };
    s.installer = update::system_installer_seams();
    s.plan_update = [](const UnitUpdateState& state, const update::Firmware& firmware) {
        return vornek::plan_update(state, firmware);
    };
    s.run_device_update = [](DeviceUpdateJob job, const UpdateCallback& events) {
        return update_device(std::move(job.link), std::move(job.port_name),
                             std::move(job.serial_number), job.firmware, events);
    };
    // Never joined: the program ends without waiting for a worker.
    s.spawn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    return s;
}

}  // namespace vornek::app
