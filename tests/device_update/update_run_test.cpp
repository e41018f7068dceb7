// The whole firmware update against the simulated unit on a pseudo-terminal, with the
// images served from 127.0.0.1 and every wait in virtual time.

#include "device_update/update_run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "protocol/codes.hpp"
#include "protocol/crc32.hpp"
#include "tests/device_update/fake_unit.hpp"
#include "tests/device_update/http_files.hpp"
#include "update/download.hpp"

namespace vornek {
namespace {

using namespace std::chrono_literals;
using sim::Response;
using test::FakeUnit;
using test::UnitModel;
using Kind = UpdateEvent::Kind;

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return b;
}

class UpdateRun : public ::testing::Test {
  public:
    void SetUp() override {
        test::clear_proxy_environment();
        publish("/loader.bin", loader_);
        publish("/esp.bin", esp_);
        publish("/stm32.bin", stm32_);
        firmware_.esp_bootstrap =
            update::BootstrapImage{"1.0.9", files_.url("/loader.bin"), sha("/loader.bin"), "1.0.8"};
        firmware_.esp = update::FwImage{"1.0.10", files_.url("/esp.bin"), sha("/esp.bin")};
        firmware_.stm32_field =
            update::FwImage{"1.2.3", files_.url("/stm32.bin"), sha("/stm32.bin")};
    }

    void publish(const std::string& path, const Bytes& body) {
        files_.put(path, body);
        digests_[path] = update::sha256_hex(body);
    }
    std::string sha(const std::string& path) { return digests_[path]; }

    // A locked unit that cannot decrypt yet, on ESP 1.0.8 with no STM32 version.
    void fresh_unit() {
        unit_.edit([](UnitModel& m) {
            m.esp = 0x010008;
            m.stm32 = 0;
            m.flags = 0x3F;
        });
    }
    // A decrypting unit one ESP release behind.
    void esp_behind() {
        unit_.edit([](UnitModel& m) {
            m.esp = 0x010009;
            m.stm32 = 0x010203;
            m.flags = 0x13F;
        });
    }

    UpdateOutcome run() {
        env_ = UpdateEnv{unit_.env(), {}};
        auto device = open_unit("COM7", env_.unit);
        EXPECT_TRUE(device.ok()) << device.error();
        if (!device) return {};
        return update_device(
            std::move(device).value(), "COM7", unit_.model().serial, firmware_,
            [this](UpdateEvent e) { events_.push_back(std::move(e)); }, env_);
    }

    // Stage and Detail texts in order, stages marked with "== ".
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.kind == Kind::Stage) out.push_back("== " + e.text);
            if (e.kind == Kind::Detail) out.push_back(e.text);
        }
        return out;
    }
    std::size_t ota_commands() const {
        std::size_t n = 0;
        for (auto c : unit_.commands()) n += (c >= cmd::OTA_BEGIN && c <= cmd::OTA_ACTIVATE);
        return n;
    }

    FakeUnit unit_;
    test::HttpFiles files_;
    UpdateEnv env_;
    update::Firmware firmware_;
    std::map<std::string, std::string> digests_;
    std::vector<UpdateEvent> events_;
    const Bytes loader_ = pattern(700, 1);
    const Bytes esp_ = pattern(1100, 2);
    const Bytes stm32_ = pattern(1300, 3);
};

TEST_F(UpdateRun, UpToDateUnitDownloadsNothing) {
    unit_.edit([](UnitModel& m) {
        m.esp = 0x01000A;
        m.stm32 = 0x010203;
        m.flags = 0x13F;
    });
    auto outcome = run();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "the unit's firmware is up to date");
    EXPECT_TRUE(outcome.link.has_value());
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(files_.requests().empty());
    EXPECT_EQ(ota_commands(), 0u);
}

TEST_F(UpdateRun, ThreeStepsFromLoaderToStm32) {
    fresh_unit();
    auto outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "updated to ESP 1.0.9, ESP 1.0.10, STM32 1.2.3");
    EXPECT_TRUE(outcome.link.has_value());
    EXPECT_EQ(outcome.port_name, "COM7");
    EXPECT_EQ(files_.requests(),
              (std::vector<std::string>{"/loader.bin", "/esp.bin", "/stm32.bin"}));
    EXPECT_EQ(unit_.model().staged, stm32_);
    EXPECT_EQ(unit_.model().activations, 3);

    const auto crc = [](const Bytes& b) { return crc32(b); };
    const std::vector<std::string> want = {
        "== Downloading the update",
        "== Step 1 of 3 - installing the update loader on the ESP",
        fmt::format("700 bytes, CRC {:08X}", crc(loader_)),
        "staged and verified on the device",
        "OTA_ACTIVATE acknowledged, rebooting",
        "restarting the unit",
        "== Step 2 of 3 - updating the ESP firmware",
        fmt::format("1100 bytes, CRC {:08X} (encrypted)", crc(esp_)),
        "staged and verified on the device",
        "OTA_ACTIVATE acknowledged, rebooting",
        "restarting the unit",
        "== Step 3 of 3 - updating the STM32 firmware",
        fmt::format("1300 bytes, CRC {:08X} (encrypted)", crc(stm32_)),
        "staged and verified on the device",
        "erasing and writing the STM32 application",
        "waiting for the STM32 to start",
    };
    EXPECT_EQ(lines(), want);

    // Every image is in before the first step starts: the last download fraction is 1.0.
    const auto step1 = std::find_if(events_.begin(), events_.end(), [](const UpdateEvent& e) {
        return e.kind == Kind::Stage && e.text.rfind("Step 1", 0) == 0;
    });
    ASSERT_NE(step1, events_.begin());
    EXPECT_EQ(*std::prev(step1), UpdateEvent::progress(1.0f));

    // The ESP image goes out encrypted with its plain size; the loader plain.
    const auto begins = unit_.sent(cmd::OTA_BEGIN);
    ASSERT_EQ(begins.size(), 3u);
    EXPECT_EQ(begins[0].payload.size(), 16u);
    ASSERT_EQ(begins[1].payload.size(), 24u);
    EXPECT_EQ(get_u32(begins[1].payload.data() + 20), 1100u - 512u);
    EXPECT_EQ(get_u32(begins[2].payload.data()), 1u);
    EXPECT_EQ(get_u32(begins[2].payload.data() + 20), 1300u - 512u);
}

TEST_F(UpdateRun, DownloadFractionsSpanAllImages) {
    std::vector<float> seen;
    const UpdateCallback collect = [&](UpdateEvent e) { seen.push_back(e.fraction); };
    const auto progress = step_fraction(1, 3, collect);
    progress(0.5f);
    progress(1.0f);
    step_fraction(0, 1, collect)(0.25f);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FLOAT_EQ(seen[0], 0.5f);
    EXPECT_FLOAT_EQ(seen[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(seen[2], 0.25f);
}

TEST_F(UpdateRun, RenamedPortIsFollowedBySerialNumber) {
    esp_behind();
    unit_.edit([](UnitModel& m) { m.port_after_reboot = "COM9"; });
    auto outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "updated to ESP 1.0.10");
    EXPECT_EQ(outcome.port_name, "COM9");
    EXPECT_TRUE(outcome.link.has_value());
}

TEST_F(UpdateRun, StepNoLongerNeededEndsAfterTheDownloads) {
    esp_behind();
    // The planning read sees the old ESP; by the first pass the unit reports the new one.
    Bytes old_versions = {0, 2, 0, 0};
    put_u32(old_versions, 0x010009);
    put_u32(old_versions, 0x010203);
    put_u32(old_versions, 0x13F);
    unit_.sim().push(cmd::GET_VERSION, Response::ok(old_versions));
    unit_.edit([](UnitModel& m) { m.esp = 0x01000A; });

    auto outcome = run();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "the unit's firmware is up to date");
    EXPECT_EQ(files_.requests(), std::vector<std::string>{"/esp.bin"});
    EXPECT_EQ(ota_commands(), 0u);
}

struct EarlyFailure {
    const char* what;
    std::function<void(UpdateRun&)> setup;
    std::string text;  // empty: a digest mismatch
    std::size_t downloads;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) {
    *os << c.what;
}

class FailsBeforeAnyOtaCommand : public UpdateRun,
                                 public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(FailsBeforeAnyOtaCommand, WithItsText) {
    const EarlyFailure& c = GetParam();
    esp_behind();
    c.setup(*this);
    auto outcome = run();
    EXPECT_FALSE(outcome.ok);
    if (c.text.empty()) {
        EXPECT_EQ(outcome.text.rfind("sha256 mismatch: expected 000", 0), 0u) << outcome.text;
    } else {
        EXPECT_EQ(outcome.text, c.text);
    }
    EXPECT_TRUE(outcome.link.has_value());
    EXPECT_EQ(files_.requests().size(), c.downloads);
    EXPECT_EQ(ota_commands(), 0u);
}

const EarlyFailure kEarlyFailures[] = {
    EarlyFailure{"unlocked unit",
                 [](UpdateRun& fx) { fx.unit_.edit([](UnitModel& m) { m.security = 0x0F; }); },
                 "this unit is not locked: update it with the VORNEK commissioning app", 0},
    EarlyFailure{"digest differs",
                 [](UpdateRun& fx) { fx.firmware_.esp->sha256_cipher = std::string(64, '0'); }, "",
                 1},
    EarlyFailure{"ESP blob of 512 bytes",
                 [](UpdateRun& fx) {
                     fx.publish("/esp.bin", pattern(512, 9));
                     fx.firmware_.esp->sha256_cipher = fx.sha("/esp.bin");
                     fx.unit_.edit([](UnitModel& m) { m.stm32 = 0; });
                 },
                 "the ESP firmware blob is too small", 2},
    EarlyFailure{"STM32 blob of 512 bytes",
                 [](UpdateRun& fx) {
                     fx.publish("/stm32.bin", pattern(512, 9));
                     fx.firmware_.stm32_field->sha256_cipher = fx.sha("/stm32.bin");
                     fx.unit_.edit([](UnitModel& m) {
                         m.esp = 0x01000A;
                         m.stm32 = 0;
                     });
                 },
                 "the STM32 firmware blob is too small", 1},
    EarlyFailure{"vehicle flash wins over an open update",
                 [](UpdateRun& fx) { fx.unit_.edit([](UnitModel& m) { m.status_flags = 0x09; }); },
                 "a vehicle flash is running on this unit: let it finish, then update", 1},
    EarlyFailure{"short status",
                 [](UpdateRun& fx) {
                     fx.unit_.sim().on(cmd::GET_STATUS, Response::ok({0, 0, 0}));
                 },
                 "status: short reply", 1},
    EarlyFailure{"status refused",
                 [](UpdateRun& fx) { fx.unit_.sim().on(cmd::GET_STATUS, Response::status(0x07)); },
                 "status: device refused: failed", 1},
    EarlyFailure{"restart refused",
                 [](UpdateRun& fx) {
                     fx.unit_.edit([](UnitModel& m) { m.status_flags = 0x08; });
                     fx.unit_.sim().on(cmd::RESTART, Response::status(0x07));
                 },
                 "reset: device refused: failed", 1}};

std::string case_name(const ::testing::TestParamInfo<EarlyFailure>& param_info) {
    std::string name;
    for (const char* p = param_info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, FailsBeforeAnyOtaCommand, ::testing::ValuesIn(kEarlyFailures),
                         case_name);

TEST_F(UpdateRun, NoLinkOnEntry) {
    auto outcome = update_device(std::nullopt, "COM7", std::nullopt, firmware_, {},
                                 UpdateEnv{unit_.env(), {}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "no link to the unit");
    EXPECT_FALSE(outcome.link.has_value());
}

TEST_F(UpdateRun, UnansweredRestartClearsAnOpenUpdateAndGoesOn) {
    esp_behind();
    unit_.edit([](UnitModel& m) { m.status_flags = 0x08; });
    // The unit goes down at once and never answers.
    unit_.sim().push(cmd::RESTART, [this](const Frame&) {
        unit_.edit([](UnitModel& m) {
            m.status_flags = 0;
            m.gone_lists = 1;
        });
        return Response::none();
    });
    auto outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "updated to ESP 1.0.10");
    const auto got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], "an earlier update was left open on the unit; restarting it to clear that");
    EXPECT_EQ(got[2], "== Step 1 of 1 - updating the ESP firmware");
    EXPECT_EQ(unit_.sent(cmd::RESTART).at(0).payload, Bytes(4, 0));
    // The pass goes on with its step without asking the unit again.
    EXPECT_EQ(unit_.sent(cmd::GET_STATUS).size(), 1u);
}

TEST_F(UpdateRun, UnitThatDoesNotComeBackLeavesNoLink) {
    esp_behind();
    unit_.edit([](UnitModel& m) { m.comes_back = false; });
    auto outcome = run();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text,
              "the unit did not come back on USB within 40 s. Unplug the unit (USB and the OBD "
              "side), wait 5 s, plug it back in and run the update again");
    EXPECT_FALSE(outcome.link.has_value());
}

TEST_F(UpdateRun, VersionChecksAfterEachKindOfStep) {
    struct Case {
        const char* what;
        std::function<void(UnitModel&)> setup;
        std::string text;
    };
    const Case cases[] = {
        {"ESP not taken",
         [](UnitModel& m) {
             m.esp = 0x010009;
             m.flags = 0x13F;
             m.activation_takes = false;
         },
         "the unit still runs ESP 1.0.9 after the update (expected 1.0.10)"},
        {"loader without decryption",
         [](UnitModel& m) {
             m.esp = 0x010008;
             m.loader_decrypts = false;
         },
         "the update loader is running but cannot decrypt; stopping - report this to VORNEK"},
        {"STM32 not taken",
         [](UnitModel& m) {
             m.esp = 0x01000A;
             m.stm32 = 0x010100;
             m.flags = 0x13F;
             m.activation_takes = false;
         },
         "the STM32 reports 1.1.0 after the update (expected 1.2.3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unit_.edit([](UnitModel& m) { m = UnitModel{}; });
        unit_.edit(c.setup);
        auto outcome = run();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_TRUE(outcome.link.has_value());
    }
}

TEST_F(UpdateRun, StepProposedAgainDidNotTake) {
    esp_behind();
    // The return after the reboot reads the new ESP; the next pass reads the old one.
    unit_.edit([](UnitModel& m) { m.activation_takes = false; });
    unit_.sim().push(cmd::OTA_ACTIVATE, [this](const Frame&) {
        Bytes fresh = {0, 2, 0, 0};
        put_u32(fresh, 0x01000A);
        put_u32(fresh, 0x010203);
        put_u32(fresh, 0x13F);
        unit_.sim().push(cmd::GET_VERSION, Response::ok(fresh));
        unit_.edit([](UnitModel& m) { m.gone_lists = 1; });
        return Response::ok();
    });
    auto outcome = run();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text,
              "updating the ESP firmware did not take: the unit still reports ESP 1.0.9 / STM32 "
              "1.2.3");
    EXPECT_EQ(unit_.sent(cmd::OTA_ACTIVATE).size(), 1u);
}

class Stm32Start : public UpdateRun {
  protected:
    void SetUp() override {
        UpdateRun::SetUp();
        unit_.edit([](UnitModel& m) {
            m.esp = 0x01000A;
            m.stm32 = 0x010100;
            m.flags = 0x13F;
        });
    }
    std::vector<float> waiting_fractions() const {
        std::vector<float> out;
        bool waiting = false;
        for (const auto& e : events_) {
            if (e.kind == Kind::Detail) waiting = e.text == "waiting for the STM32 to start";
            if (waiting && e.kind == Kind::Fraction) out.push_back(e.fraction);
        }
        return out;
    }
};

TEST_F(Stm32Start, SilentAfter30SecondsFailsWithNoAnswer) {
    // Each refusal costs 7 virtual seconds; past 30 s the unit stays silent.
    unit_.sim().on(cmd::READ_VBATT, [this](const Frame&) {
        unit_.clock().advance(7s);
        return unit_.clock().now() > 30s ? Response::none() : Response::status(0x09);
    });
    auto outcome = run();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text,
              "the STM32 does not answer 30 s after its write (no answer); run the update again");
    const auto f = waiting_fractions();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[0], 7.0f / 30, 1e-4);
    EXPECT_NEAR(f[2], 22.0f / 30, 1e-4);
    EXPECT_FLOAT_EQ(f[3], 0.95f);
    EXPECT_TRUE(outcome.link.has_value());
}

TEST_F(Stm32Start, ExactlyThirtySecondsStillWaits) {
    unit_.sim().push(cmd::READ_VBATT, [this](const Frame&) {
        unit_.clock().advance(30s);
        return Response::status(0x09);
    });
    auto outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "updated to STM32 1.2.3");
    EXPECT_EQ(unit_.sent(cmd::READ_VBATT).size(), 2u);
}

TEST_F(Stm32Start, ShortSupplyReplyFailsAtOnce) {
    unit_.sim().on(cmd::READ_VBATT, Response::ok({1, 2, 3}));
    auto outcome = run();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text,
              "the STM32 does not answer 30 s after its write (READ_VBATT: short reply); run the "
              "update again");
    EXPECT_EQ(unit_.sent(cmd::READ_VBATT).size(), 1u);
}

}  // namespace
}  // namespace vornek
