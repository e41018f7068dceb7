// The per-frame values: the firmware offer, its timer and the Software card's texts.

#include <gtest/gtest.h>

#include "tests/app/app_harness.hpp"

namespace vornek::app {
namespace {

using test::World;
using namespace std::chrono_literals;

// A link that is never used: the frame only asks whether one is there.
class IdleTransport final : public Transport {
  public:
    // Both calls succeed with nothing in them, so the link can be owned by a Device without a unit
    // behind it.
    Status write_all(std::span<const std::uint8_t>) override { return {}; }
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t) override {
        return std::span<const std::uint8_t>{};
    }
};

// The first value is the lock state that lets PlanViewStates get its steps. The same test later
// swaps it for a failed read and for an absent state, and both stop the plan.
constexpr SecurityState kLocked{0x1F, 0, 0};

// Only the version texts and the notes are compared in this file. With with_loader false the
// loader image stays absent, so a plan has no loader version to offer.
update::Firmware published(bool with_loader) {
    update::Firmware fw;
    fw.esp = update::FwImage{"1.2.0", "", ""};
    fw.stm32_field = update::FwImage{"1.1.0", "", ""};
    if (with_loader) fw.esp_bootstrap = update::BootstrapImage{"1.0.9", "", "", "1.0.8"};
    fw.notes = "fixes";
    return fw;
}

class Frame : public ::testing::Test {
  protected:
    // Sets up a unit that needs all three steps: loader, ESP and STM32. It is also called by hand
    // in the middle of the timer test, where it builds a new App on the same world, so the host's
    // frame number and clock carry on while the App's own state starts over.
    void SetUp() override {
        app = world.make_app();
        app->connection.emplace(std::make_unique<IdleTransport>());
        app->manifest = update::Manifest{};
        app->manifest->firmware = published(true);
        UnitIdentity id;
        id.security = std::optional<SecurityState>(kLocked);
        // Versions are packed with one byte for each of the last two parts, so 0x010008 is 1.0.8.
        id.esp = 0x010008;  // cannot decrypt yet: the loader first
        id.stm32 = 0;
        app->identity = id;
    }

    World world;
    std::unique_ptr<App> app;
};

TEST_F(Frame, PlanViewStates) {
    // No flags are set in the identity, so the loader goes first. ESP 1.0.8 is behind 1.2.0 and
    // STM32 0 is behind 1.1.0, which adds the other two steps in that order.
    FrameView v = app->frame_view();
    EXPECT_EQ(v.plan.kind, PlanView::Kind::Steps);
    EXPECT_EQ(v.plan.text, "update loader (ESP 1.0.9), then ESP 1.2.0, then STM32 1.1.0");
    EXPECT_TRUE(v.plan.over_usb);
    EXPECT_EQ(v.firmware_notes, "fixes");

    app->connection_over_wifi = true;
    EXPECT_FALSE(app->frame_view().plan.over_usb);

    // With 0x100 set the loader step is no longer needed, and 0x010200 and 0x010100 equal the
    // published 1.2.0 and 1.1.0, so no step is left.
    app->identity->flags = 0x100;  // decrypts
    app->identity->esp = 0x010200;
    app->identity->stm32 = 0x010100;
    EXPECT_EQ(app->frame_view().plan.kind, PlanView::Kind::UpToDate);

    // The lock state has three forms: an error when the read failed, an empty optional when the
    // unit has no such state to give, and a value. The first two both end in PlanFailed but with
    // different texts, since the user has to do something different.
    app->identity->security = Result<std::optional<SecurityState>>(fail("security: no answer"));
    v = app->frame_view();
    EXPECT_EQ(v.plan.kind, PlanView::Kind::PlanFailed);
    EXPECT_EQ(v.plan.text,
              "could not read the unit's lock state (security: no answer); press Refresh");

    app->identity->security = std::optional<SecurityState>{};  // predates GET_SECURITY
    v = app->frame_view();
    EXPECT_EQ(v.plan.kind, PlanView::Kind::PlanFailed);
    // rfind with position 0 can match only at the start, so this checks the opening words and
    // leaves the rest of the sentence free.
    EXPECT_EQ(v.plan.text.rfind("this unit is not locked (its firmware predates 1.0.7)", 0), 0u);

    // The lock state is still absent here, yet the result changes from PlanFailed to
    // NotApplicable: without published firmware the lock state no longer matters.
    app->manifest->firmware.reset();
    EXPECT_EQ(app->frame_view().plan.kind, PlanView::Kind::NotApplicable);
    EXPECT_TRUE(app->frame_view().firmware_notes.empty());
}

TEST_F(Frame, AnImageMissingFromTheManifestShowsAQuestionMark) {
    // The flag keeps the loader out of the plan although ESP 1.0.0 is older than the loader's
    // 1.0.9.
    app->identity->flags = 0x100;
    app->identity->esp = 0x010000;
    // The unit still reports STM32 0, but without a published image there is nothing to install,
    // so the plan ends after the ESP and the latest version is shown as "-".
    app->manifest->firmware->stm32_field.reset();
    FrameView v = app->frame_view();
    ASSERT_EQ(v.plan.kind, PlanView::Kind::Steps);
    EXPECT_EQ(v.plan.text, "ESP 1.2.0");
    EXPECT_EQ(v.latest_firmware_text, "ESP 1.2.0 / STM32 -");
}

TEST_F(Frame, WithoutALinkOrAnIdentityThereIsNoOffer) {
    app->connection.reset();
    EXPECT_EQ(app->frame_view().plan.kind, PlanView::Kind::NotApplicable);
    // The link is put back before the identity goes, so that each of the two is shown to be enough
    // on its own to remove the offer.
    app->connection.emplace(std::make_unique<IdleTransport>());
    app->identity.reset();
    EXPECT_EQ(app->frame_view().plan.kind, PlanView::Kind::NotApplicable);
}

TEST_F(Frame, TheOfferBecomesReadyAFrameAnd600MsLater) {
    // Frame 1 is drawn twice, and the 4 s between those draws do not count. Frame 2 starts the
    // clock at 10.0, frame 3 is 0.5 s later and too early, and frame 4 is 0.625 s later and past
    // the edge.
    struct Step {
        std::uint64_t frame;
        double time;
        bool ready;
    };
    // The first frame only notes its number; timing starts on the next one. Times are
    // binary fractions so that the 0.6 s edge is not blurred by rounding.
    const Step steps[] = {{1, 5.0, false},  {1, 9.0, false},   {2, 10.0, false},
                          {3, 10.5, false}, {4, 10.625, true}, {5, 20.0, true}};
    for (const Step& s : steps) {
        // Cleared for each step so that the comparison below sees the requests of this one frame.
        // The wait asked for is the full 600 ms even at 10.5, when about 0.1 s is left.
        world.host->clear_repaints();
        world.host->frame = s.frame;
        world.host->time = s.time;
        // The view is taken once and kept, because a second call in the same step would ask for a
        // second repaint and break the exact comparison below.
        const FrameView v = app->frame_view();
        EXPECT_EQ(v.offer_ready, s.ready) << s.frame << " " << s.time;
        EXPECT_EQ(v.banner_enabled, s.ready);
        // A waiting offer asks to be drawn again without user input.
        EXPECT_EQ(world.host->repaints(), s.ready ? std::vector<std::chrono::milliseconds>{}
                                                  : std::vector<std::chrono::milliseconds>{600ms});
    }

    app->progress = 0.2f;  // a long job disables the button, not the timer
    EXPECT_FALSE(app->frame_view().banner_enabled);
    app->progress.reset();

    // The delay starts again once the offer went away and came back.
    app->carry_out(UiAction::of(UiAction::Kind::Disconnect));
    EXPECT_FALSE(app->frame_view().offer_ready);
    // Brings the link, manifest and identity back. Frame 6 is then the noted one, the clock starts
    // on frame 7 at 30.25, and frame 8 at 30.875 is 0.625 s after it.
    SetUp();
    world.host->frame = 6;
    world.host->time = 30.0;
    EXPECT_FALSE(app->frame_view().offer_ready);
    world.host->frame = 7;
    world.host->time = 30.25;
    EXPECT_FALSE(app->frame_view().offer_ready);
    world.host->frame = 8;
    world.host->time = 30.875;
    EXPECT_TRUE(app->frame_view().offer_ready);

    app->connection_over_wifi = true;  // never enabled over WiFi
    world.host->frame = 9;
    EXPECT_FALSE(app->frame_view().banner_enabled);
}

TEST_F(Frame, SoftwareCardValues) {
    // The major part takes everything above the low two bytes: 0x01000104 splits into 0x0100, 0x01
    // and 0x04, which reads as 256.1.4.
    app->identity->esp = 0x01000104;
    app->identity->stm32 = 0x010000;
    FrameView v = app->frame_view();
    EXPECT_EQ(v.unit_versions_text, "ESP 256.1.4 / STM32 1.0.0");
    EXPECT_EQ(v.latest_firmware_text, "ESP 1.2.0 / STM32 1.1.0");
    EXPECT_FALSE(v.installer_version);
    EXPECT_FALSE(v.update_available);

    app->manifest->installer = update::InstallerRelease{"1.1.5", "", "", ""};
    v = app->frame_view();
    EXPECT_EQ(v.installer_version, "1.1.5");
    EXPECT_FALSE(v.update_available);
    // Versions are compared part by part as numbers. As plain text "1.1.10" would sort before
    // "1.1.5" and the update would be missed.
    app->manifest->installer->version = "1.1.10";
    EXPECT_TRUE(app->frame_view().update_available);

    app->identity.reset();
    app->manifest.reset();
    v = app->frame_view();
    EXPECT_FALSE(v.unit_versions_text);
    EXPECT_FALSE(v.latest_firmware_text);
}

TEST_F(Frame, ConnectionFlagsForTheCards) {
    // Reading the passkey depends on the ESP version alone, from 1.0.4 on, and holds even without
    // a link. A random passkey also needs a link, and that link has to be USB.
    struct Case {
        bool connected;
        bool over_wifi;
        std::optional<std::uint32_t> esp;
        bool readable;
        bool random_allowed;
    };
    const Case cases[] = {
        {true, false, 0x010004, true, true},       {true, false, 0x010003, false, false},
        {true, true, 0x010004, true, false},       {false, false, 0x010004, true, false},
        {true, false, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        if (!c.connected) app->connection.reset();
        // The fourth case drops the link, so the fifth has to build a new one; otherwise it would
        // run unconnected and test something else.
        if (c.connected && !app->connection)
            app->connection.emplace(std::make_unique<IdleTransport>());
        app->connection_over_wifi = c.over_wifi;
        if (c.esp) {
            // A fresh identity drops the lock state from SetUp, so nothing but the ESP version can
            // influence the result.
            app->identity = UnitIdentity{};
            app->identity->esp = *c.esp;
        } else {
            app->identity.reset();
        }
        const FrameView v = app->frame_view();
        EXPECT_EQ(v.connected, c.connected);
        EXPECT_EQ(v.connected_over_usb, c.connected && !c.over_wifi);
        EXPECT_EQ(v.passkey_readable, c.readable);
        EXPECT_EQ(v.random_passkey_allowed, c.random_allowed);
    }
}

TEST_F(Frame, ThePaletteFollowsTheThemeInForce) {
    // The App is not told about the change. The next frame_view call has to pick the theme up from
    // the host.
    world.host->dark = false;
    EXPECT_EQ(app->frame_view().palette.accent, rgb(0xC94A12));
    world.host->dark = true;
    EXPECT_EQ(app->frame_view().palette.accent, rgb(0xF06020));
}

}  // namespace
}  // namespace vornek::app
