// The console modes against the simulated unit on a pseudo-terminal, with the manifest and
// the images served from 127.0.0.1 and every wait in virtual time.

#include "main/console_modes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "protocol/codes.hpp"
#include "protocol/crc32.hpp"
#include "tests/device_update/fake_unit.hpp"
#include "tests/device_update/http_files.hpp"
#include "update/download.hpp"

namespace vornek {
namespace {

using sim::Response;
using test::FakeUnit;
using test::UnitModel;

// FNV-1a 64 of "VORNEK-SIM|sim-unit-passphrase|123456", the simulated unit's keys.
constexpr const char* kFingerprint = "36a28d454a43";

// Byte i is i * 5 + 1 modulo 256, giving 1, 6, 11 and so on. As 5 is odd, the sequence repeats
// only after 256 bytes, so shifted or swapped pieces change the content.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return b;
}

// The members are public because the setup functions in the StopCase table work on the fixture
// from outside.
class Console : public ::testing::Test {
  public:
    void SetUp() override {
        // A proxy set in the environment could otherwise catch the requests to the local file
        // server.
        test::clear_proxy_environment();
        files_.put("/esp.bin", esp_);
        publish_manifest(true);
        // A decrypting, locked unit one ESP release behind.
        unit_.edit([](UnitModel& m) {
            m.esp = 0x010009;
            m.stm32 = 0x010203;
            m.flags = 0x13F;
        });
    }

    // Only the ESP image has a file behind it and a real hash. The other two entries have
    // placeholder hashes and are there for planning. Without firmware the manifest is "{}", which
    // is valid JSON but lacks the key.
    void publish_manifest(bool with_firmware) {
        const std::string firmware = fmt::format(
            R"({{"esp": {{"version": "1.0.10", "url": "{}", "sha256_cipher": "{}"}},
                "stm32_field": {{"version": "1.2.3", "url": "{}", "sha256_cipher": "{}"}},
                "esp_bootstrap": {{"version": "1.0.9", "url": "{}", "sha256": "{}"}}}})",
            files_.url("/esp.bin"), update::sha256_hex(esp_), files_.url("/stm32.bin"),
            std::string(64, 'a'), files_.url("/loader.bin"), std::string(64, 'b'));
        files_.put("/manifest.json",
                   with_firmware ? fmt::format(R"({{"firmware": {}}})", firmware) : "{}");
    }

    int run(ConsoleMode mode, const std::string& port = "COM7") {
        // The streams belong to the fixture and keep their text between runs, so a test that runs
        // twice has to empty them itself.
        ConsoleEnv env{&out_, &err_, UpdateEnv{unit_.env(), {}},
                       [this] { return files_.url("/manifest.json"); }};
        return run_console_mode(mode, port, env);
    }

    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Relies on the update commands having consecutive codes from OTA_BEGIN to OTA_ACTIVATE.
    bool any_ota() const {
        for (auto c : unit_.commands()) {
            if (c >= cmd::OTA_BEGIN && c <= cmd::OTA_ACTIVATE) return true;
        }
        return false;
    }

    FakeUnit unit_;
    test::HttpFiles files_;
    std::ostringstream out_;
    std::ostringstream err_;
    // Its 1100 bytes are the size that the update prints, and its hash goes into the manifest.
    const Bytes esp_ = pattern(1100);
};

TEST_F(Console, PlanPrintsTheUnitAndItsPlanAndSendsNoUpdateCommand) {
    // Versions hold one byte per part, so 0x010008 prints as 1.0.8 and 0 as 0.0.0. The flags lack
    // 0x100, which makes the unit one that does not decrypt updates.
    unit_.edit([](UnitModel& m) {
        m.esp = 0x010008;
        m.stm32 = 0;
        m.flags = 0x3F;
    });
    EXPECT_EQ(run(ConsoleMode::Plan), 0);
    EXPECT_EQ(out_lines(),
              (std::vector<std::string>{
                  fmt::format("COM7: keys fingerprint {} (as in the commissioning units.csv)",
                              kFingerprint),
                  "COM7 (VK-0001): ESP 1.0.8 / STM32 0.0.0, decrypts updates: no, locked: yes",
                  "plan: [Bootstrap, Esp, Stm32]"}));
    EXPECT_EQ(err_.str(), "");
    EXPECT_FALSE(any_ota());
    // Planning fetches the manifest but none of the images.
    EXPECT_EQ(files_.requests(), std::vector<std::string>{"/manifest.json"});
}

TEST_F(Console, UpdateDevicePrintsEachStageAndDetail) {
    unit_.edit([](UnitModel& m) { m.port_after_reboot = "COM9"; });
    EXPECT_EQ(run(ConsoleMode::UpdateDevice), 0) << err_.str();
    // The size and CRC are those of the served file, so the image is sent as downloaded. The unit
    // returns under another port name, and the closing fingerprint line uses that name.
    const std::vector<std::string> want = {
        fmt::format("COM7: keys fingerprint {} (as in the commissioning units.csv)", kFingerprint),
        "COM7 (VK-0001): ESP 1.0.9 / STM32 1.2.3, decrypts updates: yes, locked: yes",
        "plan: [Esp]",
        "== Downloading the update",
        "== Step 1 of 1 - updating the ESP firmware",
        fmt::format("   1100 bytes, CRC {:08X} (encrypted)", crc32(esp_)),
        "   staged and verified on the device",
        "   OTA_ACTIVATE acknowledged, rebooting",
        "   restarting the unit",
        "done: updated to ESP 1.0.10 (unit now on COM9)",
        fmt::format("COM9: keys fingerprint {}", kFingerprint),
    };
    EXPECT_EQ(out_lines(), want);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(Console, PortMissingFromTheListGivesTheUpdateNoSerialNumber) {
    // Missing from the first listing only; after the reboot the unit comes back as COM9,
    // which only its serial number would find.
    unit_.edit([](UnitModel& m) {
        m.gone_lists = 1;
        m.port_after_reboot = "COM9";
    });
    EXPECT_EQ(run(ConsoleMode::UpdateDevice), 1);
    const auto lines = out_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "COM7 (no USB serial): ESP 1.0.9 / STM32 1.2.3, decrypts updates: yes, locked: yes");
    EXPECT_EQ(lines.back(), "   restarting the unit");
    EXPECT_EQ(err_.str(),
              "stopped: the unit did not come back on USB within 40 s. Unplug the unit (USB and "
              "the OBD side), wait 5 s, plug it back in and run the update again\n");
}

TEST_F(Console, UpToDateUnitUpdatesNothingInEitherMode) {
    // 0x01000A is 1.0.10, the version in the manifest.
    unit_.edit([](UnitModel& m) { m.esp = 0x01000A; });
    for (ConsoleMode mode : {ConsoleMode::Plan, ConsoleMode::UpdateDevice}) {
        // Emptied for each mode so that the line count covers one run; the server's request list
        // keeps growing, hence two requests at the end.
        out_.str("");
        EXPECT_EQ(run(mode), 0);
        const auto lines = out_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "up to date");
    }
    EXPECT_FALSE(any_ota());
    EXPECT_EQ(files_.requests().size(), 2u);  // the manifest, twice
}

TEST_F(Console, VersionsLineShowsSerialDecryptionAndLockState) {
    struct Case {
        // Without a value the unit behaves like firmware that has no GET_SECURITY; a value of 0 is
        // an answer like any other.
        std::optional<std::uint32_t> security;
        std::uint32_t flags;
        bool listed;
        std::string line;
    };
    // Decryption follows bit 0x100 of the flags: 0x13F and 0x100 give yes, 0xFF and 0x200 give no.
    // Locked is printed for 0x1F and 0x9F, which have all five low bits set, but not for 0x1E or
    // 0.
    const Case cases[] = {
        {0x1F, 0x13F, true,
         "COM7 (VK-0001): ESP 1.0.9 / STM32 1.2.3, decrypts updates: yes, locked: yes"},
        {0x9F, 0xFF, true,
         "COM7 (VK-0001): ESP 1.0.9 / STM32 1.2.3, decrypts updates: no, locked: yes"},
        {0x1E, 0x200, true,
         "COM7 (VK-0001): ESP 1.0.9 / STM32 1.2.3, decrypts updates: no, locked: no (flags "
         "0x1E)"},
        {0, 0x100, false,
         "COM7 (no USB serial): ESP 1.0.9 / STM32 1.2.3, decrypts updates: yes, locked: no "
         "(flags 0x0)"},
        {std::nullopt, 0x100, true,
         "COM7 (VK-0001): ESP 1.0.9 / STM32 1.2.3, decrypts updates: yes, locked: no (firmware "
         "predates GET_SECURITY)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The unit is shared by all cases, so every case sets all three fields and inherits
        // nothing from the one before.
        unit_.edit([&](UnitModel& m) {
            m.security = c.security;
            m.flags = c.flags;
            m.listed = c.listed;
        });
        out_.str("");
        err_.str("");
        (void)run(ConsoleMode::Plan);
        const auto lines = out_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
    }
}

struct StopCase {
    const char* what;
    std::function<void(Console&)> setup;
    std::string port;
    std::string err;  // the failure text; "{}" stands for the manifest address
    // How many lines the run prints on standard output before it stops.
    std::size_t out_lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase. It prints the short name in place of a byte dump.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.what;
}

class ConsoleStops : public Console, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ConsoleStops, WithOneLineOnStandardErrorAndExitCode1) {
    const StopCase& c = GetParam();
    c.setup(*this);
    EXPECT_EQ(run(ConsoleMode::UpdateDevice, c.port), 1);
    // The server's address is known only at run time, so the table holds a placeholder. It has to
    // open the text, because substr(2) drops the first two characters.
    const std::string text = c.err.find("{}") == std::string::npos
                                 ? c.err
                                 : files_.url("/manifest.json") + c.err.substr(2);
    EXPECT_EQ(err_.str(), "stopped: " + text + "\n");
    EXPECT_EQ(out_lines().size(), c.out_lines) << out_.str();
    EXPECT_FALSE(any_ota());
}

// One byte is less than the four-byte status, so the reply is a well-formed frame whose content
// cannot be read as a response.
void fail_security(Console& fx) {
    sim::SimReply truncated;
    truncated.raw_payload = Bytes{0};
    Response r;
    r.replies = {truncated};
    fx.unit_.sim().on(cmd::GET_SECURITY, r);
}

// The line count tells how far a run got. Anything that fails up to reading the lock state leaves
// standard output empty, an unlocked unit stops after the fingerprint and version lines, and a
// refused update comes two lines later.
const StopCase kStops[] = {
    {"manifest without firmware", [](Console& fx) { fx.publish_manifest(false); }, "COM7",
     "{} publishes no device firmware", 0},
    {"empty manifest", [](Console& fx) { fx.files_.put("/manifest.json", Bytes{}); }, "COM7",
     "bad manifest: EOF while parsing a value at line 1 column 0", 0},
    {"port that does not open", [](Console&) {}, "COM3", "COM3: no such port", 0},
    {"unit that does not answer",
     [](Console& fx) { fx.unit_.sim().on(cmd::GET_VERSION, Response::status(0x07)); }, "COM7",
     "the firmware does not answer GET_VERSION (device refused: failed)", 0},
    {"lock state unreadable", fail_security, "COM7", "security: link: truncated response", 0},
    {"firmware predates GET_SECURITY",
     [](Console& fx) { fx.unit_.edit([](UnitModel& m) { m.security.reset(); }); }, "COM7",
     "this unit is not locked (its firmware predates 1.0.7): update it with the VORNEK "
     "commissioning app",
     2},
    {"update stopped",
     [](Console& fx) { fx.unit_.edit([](UnitModel& m) { m.status_flags = 0x01; }); }, "COM7",
     "a vehicle flash is running on this unit: let it finish, then update", 4},
};

// GoogleTest does not accept spaces in parameter names, so "empty manifest" becomes
// "emptymanifest". The names have to stay distinct after this.
std::string stop_name(const ::testing::TestParamInfo<StopCase>& param_info) {
    std::string name;
    for (const char* p = param_info.param.what; *p; ++p) {
        // isalnum is undefined for negative values, which a plain char can have, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleStops, ::testing::ValuesIn(kStops), stop_name);

TEST_F(Console, FingerprintHashesCredentialsAndPasskey) {
    struct Case {
        const char* what;
        // Without a value the simulated unit gives its usual answer.
        std::optional<Response> credentials;
        std::optional<Response> passkey;
        std::string fingerprint;
    };
    // One byte short of the 96 that a credentials body has.
    Bytes short_body(95, 'x');
    const Case cases[] = {
        {"both readable", std::nullopt, std::nullopt, kFingerprint},
        // FNV-1a 64 of "VORNEK-SIM|sim-unit-passphrase|".
        {"passkey refused", std::nullopt, Response::status(0x01), "386ab8d309fb"},
        {"passkey short", std::nullopt, Response::ok({1, 2, 3}), "386ab8d309fb"},
        {"credentials refused", Response::status(0x07), std::nullopt,
         "unavailable (credentials not readable)"},
        {"credentials short", Response::ok(short_body), std::nullopt,
         "unavailable (credentials not readable)"},
    };
    auto opened = open_unit("COM7", unit_.env());
    ASSERT_TRUE(opened.ok()) << opened.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests made while opening the unit and by the previous case, so the list
        // compared below holds only this call's two.
        unit_.sim().clear_requests();
        // Pushed answers serve one request each. As both requests are sent in every case, none is
        // left over for the next one.
        if (c.credentials) unit_.sim().push(cmd::GET_CREDENTIALS, *c.credentials);
        if (c.passkey) unit_.sim().push(cmd::GET_PASSKEY, *c.passkey);
        EXPECT_EQ(keys_fingerprint(*opened), c.fingerprint);
        // Both requests go out whatever the first one gave.
        EXPECT_EQ(unit_.commands(),
                  (std::vector<std::uint8_t>{cmd::GET_CREDENTIALS, cmd::GET_PASSKEY}));
    }
}

TEST(PrintProgress, StagesAndDetailsAreLinesFractionsNothing) {
    std::ostringstream out;
    // The stage gets the "== " prefix, the fraction prints nothing, and the braces in the detail
    // come out unchanged, so the text must not be used as a format string.
    print_progress(UpdateEvent::stage("Step 1 of 2 - x"), out);
    print_progress(UpdateEvent::progress(0.5f), out);
    print_progress(UpdateEvent::detail("{} staged"), out);
    EXPECT_EQ(out.str(), "== Step 1 of 2 - x\n   {} staged\n");
}

}  // namespace
}  // namespace vornek
