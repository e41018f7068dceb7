// PassThruOpen and PassThruClose with the system facilities swapped: the access point is
// reached through a connector that leads to the simulated unit on loopback, USB discovery
// through a lister, and the PC WiFi tuning through recording fakes.

#include <gtest/gtest.h>

#include "discover/serial_link.hpp"
#include "j2534/passthru.hpp"
#include "lib/last_error.hpp"
#include "lib/open_close.hpp"
#include "lib/registry.hpp"
#include "protocol/codes.hpp"
#include "tcp/tcp_link.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::lib {
namespace {

using sim::Response;

// Stands in for the system behind OpenSeams: the lists record what the library asked for, and the
// other members decide what it gets back. The lambdas from seams() capture this object's address,
// so it must stay in place and outlive every OpenSeams made from it.
struct FakeSystem {
    sim::SimUnit unit;
    std::vector<SocketAddr> dialled;
    std::vector<std::string> opened_ports;
    std::vector<UsbUnitPort> units;
    std::vector<std::uint32_t> tuned, restored;
    std::vector<std::string> tune_warnings, restore_warnings;

    OpenSeams seams() {
        OpenSeams s;
        // Members are read when a seam is called, not when it is built, so a test may change units
        // or the warnings after seams() has returned.
        s.find_units = [this] { return units; };
        s.open_serial = [this](const std::string& port) -> Result<std::unique_ptr<Transport>> {
            // Recorded before the attempt, so a port that fails to open is listed too, and an
            // empty list proves that no open was tried.
            opened_ports.push_back(port);
            auto p = open_serial(port);
            if (!p) return std::move(p).take_error();
            return std::unique_ptr<Transport>(std::make_unique<SerialLink>(std::move(*p)));
        };
        // Whatever address is asked for, the simulated unit on loopback answers.
        s.connect_tcp = [this](const SocketAddr& to) -> Result<std::unique_ptr<Transport>> {
            dialled.push_back(to);
            // The port is read at dial time, so listen_tcp() has to come before open_device,
            // though not before seams(). Only the socket goes to loopback; dialled keeps the
            // address that was asked for.
            auto sock = connect_tcp(SocketAddr::v4(127, 0, 0, 1, unit.port()));
            if (!sock) return std::move(sock).take_error();
            return std::unique_ptr<Transport>(std::make_unique<TcpLink>(std::move(*sock)));
        };
        s.wifi_opened = [this](std::uint32_t id) {
            tuned.push_back(id);
            return tune_warnings;
        };
        s.wifi_closed = [this](std::uint32_t id) {
            restored.push_back(id);
            return restore_warnings;
        };
        return s;
    }
};

// Passed where a test wants the name alone to decide the target; with a null name as well, nothing
// is left to choose from.
TargetSources no_sources() {
    return {};
}

TEST(OpenSeams, ProductNameWithWifiOpensTheAccessPoint) {
    FakeSystem sys;
    sim::install_default_answers(sys.unit);
    ASSERT_TRUE(sys.unit.listen_tcp().ok());
    sys.tune_warnings = {"wireless power policy not set: a", "WiFi tuning skipped: b"};
    const OpenSeams seams = sys.seams();

    std::uint32_t id = 0;
    ASSERT_EQ(open_device("VORNEK FLASHER WIFI", id, seams, no_sources), STATUS_NOERROR)
        << last_error_text();
    ASSERT_EQ(sys.dialled.size(), 1u);
    EXPECT_EQ(to_string(sys.dialled[0]), "192.168.4.1:3542");
    // The device reports the address it was asked to reach, not the loopback one the socket really
    // uses. These lookups need the device open, so they come before the close.
    EXPECT_EQ(lookup_device(id)->holder->device.target(), "192.168.4.1:3542");
    EXPECT_TRUE(lookup_device(id)->holder->device.over_wifi());
    EXPECT_EQ(sys.tuned, std::vector<std::uint32_t>{id});
    // Tuning warnings don't fail the open: the status is STATUS_NOERROR and the two texts are left
    // as the last error, joined by "; ".
    EXPECT_EQ(last_error_text(), "wireless power policy not set: a; WiFi tuning skipped: b");

    sys.restore_warnings = {"x", "y"};
    // The tuning warnings are still the last error here, and a restore warning doesn't replace an
    // earlier text, so without this the check after the close would see the old one.
    set_last_error("");
    EXPECT_EQ(close_device_call(id, seams), STATUS_NOERROR);
    EXPECT_EQ(sys.restored, std::vector<std::uint32_t>{id});
    EXPECT_EQ(last_error_text(), "WiFi settings not put back: x; y");
    EXPECT_EQ(close_device_call(id, seams), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(sys.restored.size(), 1u) << "a second close puts nothing back";
}

TEST(OpenSeams, RestoreWarningNeverReplacesAnEarlierText) {
    FakeSystem sys;
    sim::install_default_answers(sys.unit);
    ASSERT_TRUE(sys.unit.listen_tcp().ok());
    sys.restore_warnings = {"x"};
    const OpenSeams seams = sys.seams();
    std::uint32_t id = 0;
    ASSERT_EQ(open_device("wifi", id, seams, no_sources), STATUS_NOERROR);
    // With tune_warnings empty, a successful open leaves no text, so what the close finds is
    // exactly what is set next.
    EXPECT_EQ(last_error_text(), "");
    set_last_error("an earlier failure");
    EXPECT_EQ(close_device_call(id, seams), STATUS_NOERROR);
    EXPECT_EQ(last_error_text(), "an earlier failure");
}

TEST(OpenSeams, UsbDiscoveryTakesTheFirstUnit) {
    FakeSystem sys;
    sim::install_default_answers(sys.unit);
    ASSERT_TRUE(sys.unit.open_pty().ok());
    // Two units are listed, but opened_ports must end up with just the first path, so the second
    // is never tried.
    sys.units = {{sys.unit.pty_path(), "SN1", true}, {"/dev/vornek-second", std::nullopt, false}};
    const OpenSeams seams = sys.seams();

    std::uint32_t id = 0;
    ASSERT_EQ(open_device("VORNEK FLASHER", id, seams, no_sources), STATUS_NOERROR)
        << last_error_text();
    EXPECT_EQ(sys.opened_ports, std::vector<std::string>{sys.unit.pty_path()});
    EXPECT_EQ(lookup_device(id)->holder->device.target(), sys.unit.pty_path());
    EXPECT_FALSE(lookup_device(id)->holder->device.over_wifi());
    EXPECT_EQ(close_device_call(id, seams), STATUS_NOERROR);
    EXPECT_TRUE(sys.tuned.empty());
    EXPECT_TRUE(sys.restored.empty()) << "a serial device has no WiFi settings to put back";
}

TEST(OpenSeams, NoUnitOnUsb) {
    FakeSystem sys;
    const OpenSeams seams = sys.seams();
    // Neither name may fall back to WiFi when units is empty: the checks after the loop want both
    // opened_ports and dialled still empty.
    for (const char* name : {"auto", "USB"}) {
        std::uint32_t id = 0;
        EXPECT_EQ(open_device(name, id, seams, no_sources), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(last_error_text(), "no VORNEK Flasher found (VID 0x303A, PID 0x83AA)");
    }
    std::uint32_t id = 0;
    EXPECT_EQ(open_device(nullptr, id, seams, no_sources), ERR_DEVICE_NOT_CONNECTED)
        << "no source at all means USB discovery";
    EXPECT_TRUE(sys.opened_ports.empty());
    EXPECT_TRUE(sys.dialled.empty());
}

TEST(OpenSeams, FileNameWordWithoutANameReachesTheAccessPoint) {
    FakeSystem sys;
    sim::install_default_answers(sys.unit);
    ASSERT_TRUE(sys.unit.listen_tcp().ok());
    const OpenSeams seams = sys.seams();
    const auto sources = [] {
        // The first source is only blanks and counts as no name, so the word taken from the file
        // name decides. It also wins over "COM4": the access point is dialled, once.
        return TargetSources{"   ", file_name_word("/x/vornek_j2534_wifi.dll"), "COM4"};
    };
    std::uint32_t id = 0;
    ASSERT_EQ(open_device(nullptr, id, seams, sources), STATUS_NOERROR) << last_error_text();
    ASSERT_EQ(sys.dialled.size(), 1u);
    EXPECT_EQ(to_string(sys.dialled[0]), "192.168.4.1:3542");
    EXPECT_EQ(close_device_call(id, seams), STATUS_NOERROR);
}

}  // namespace
}  // namespace vornek::lib
