/*
 * Checks the parts of the window around the cards: brand bar, status row, theme choice, software
 * card, update banner and the dialogs laid over them. Each test puts app into a state directly,
 * draws with frame() and compares texts, colours, positions and enabled flags of the drawn items.
 * The update plan comes from plan_steps and background jobs are held in spawned, so a test sees
 * the state right after a click, before any job has done its work. Time advances only through
 * ImGui's DeltaTime.
 */
#include <imgui.h>

#include "headless.hpp"
#include "main/palette.hpp"

namespace vornek::window::test {
namespace {

// The firmware part carries an ESP image but none for the STM32, which is why the software card
// shows "STM32 -" for it.
update::Manifest manifest(std::optional<std::string> installer, bool firmware) {
    update::Manifest m;
    if (installer)
        m.installer = update::InstallerRelease{*installer, "https://example.invalid/i.exe", "", ""};
    if (firmware) {
        update::Firmware f;
        f.esp = update::FwImage{"1.2.0", "https://example.invalid/esp.bin", ""};
        f.notes = "Faster CAN start.";
        m.firmware = f;
    }
    return m;
}

// Title and body are built from the id, so "one" can be found on screen as "Title one" and "Body
// one".
update::Announcement announcement(const char* id, const char* severity, const char* date) {
    return update::Announcement{id, std::string("Title ") + id, std::string("Body ") + id, severity,
                                date};
}

// --- header and status row -----------------------------------------------------------

TEST_F(WindowFrame, BrandBarAndStatusPill) {
    start();
    // Without a logo the brand is drawn as a text label, which can be looked up here.
    app->logo.reset();
    frame();
    const DrawnItem& word = item("label", "VORNEK");
    EXPECT_EQ(word.colour, colour(app::kBrandWord));
    const DrawnItem& header = item("label", "configuration  \u00b7  1.1.5");
    EXPECT_EQ(header.colour, colour(app::kHeaderText));
    // At the right edge of the bar, its 16-point margin aside.
    EXPECT_NEAR(header.max.x, 620.0f - 16.0f, 1.0f);
    // The bar is 54 points high, and the text must end within it.
    EXPECT_LT(header.max.y, 54.0f);

    const app::Palette dark = app::palette_for(true);
    EXPECT_EQ(item("label", "Not connected").colour, colour(dark.weak_text));
    // The link replaces the grey pill by a green one that names the transport and the address.
    connect_usb("COM3");
    frame();
    EXPECT_EQ(item("label", "Connected over USB  \u00b7  COM3").colour, colour(dark.green));
    connect_wifi();
    frame();
    EXPECT_TRUE(has("label", "Connected over WiFi  \u00b7  127.0.0.1:3542"));
}

TEST_F(WindowFrame, ThemeSelectorReadsSystemLightDarkAndSetsThePreference) {
    start();
    frame();
    const float system = item("selectable", "System").min.x;
    const float light = item("selectable", "Light").min.x;
    const float dark = item("selectable", "Dark").min.x;
    EXPECT_LT(item("label", "Theme").max.x, system);
    EXPECT_LT(system, light);
    EXPECT_LT(light, dark);
    EXPECT_TRUE(item("selectable", "Dark").selected);  // nothing stored: dark
    // Each choice has the minimum widget height and stands centred on the status pill.
    const DrawnItem& pill = item("label", "Not connected");
    for (const char* word : {"System", "Light", "Dark"}) {
        const DrawnItem& choice = item("selectable", word);
        EXPECT_GE(choice.max.y - choice.min.y, 26.0f - 0.5f) << word;
        // The sum of top and bottom is twice the centre, so a tolerance of 1.0 allows the centres
        // to differ by half a point.
        EXPECT_NEAR(choice.min.y + choice.max.y, pill.min.y + pill.max.y, 1.0f) << word;
    }

    click(item("selectable", "Light"));
    // The choice goes to the host, which holds the preference.
    EXPECT_EQ(host->theme(), app::ThemeChoice::Light);
    frame();
    EXPECT_TRUE(item("selectable", "Light").selected);
    EXPECT_FALSE(item("selectable", "Dark").selected);
    // The light palette is in force from the next frame on.
    EXPECT_EQ(item("label", "Not connected").colour, colour(app::palette_for(false).weak_text));
}

// --- Software card and update banner --------------------------------------------------

TEST_F(WindowFrame, SoftwareCardRows) {
    start();
    frame();
    // No manifest: only this app's row.
    EXPECT_TRUE(has("label", "This app"));
    EXPECT_FALSE(has("label", "Latest"));
    EXPECT_FALSE(has("label", "Firmware (latest)"));
    EXPECT_EQ(label_starting("Install "), nullptr);

    app->status_line = "update check failed: offline";
    // The offered version equals the running 1.1.5, so the row appears but neither the chip nor an
    // install button does.
    app->manifest = manifest("1.1.5", true);
    frame();
    EXPECT_TRUE(has("label", "update check failed: offline"));
    EXPECT_TRUE(has("value", "1.1.5"));
    EXPECT_TRUE(has("label", "Latest"));
    EXPECT_FALSE(has("chip", "update available"));
    EXPECT_FALSE(has("button", "Install 1.1.5"));
    EXPECT_TRUE(has("value", "ESP 1.2.0 / STM32 -"));

    app->manifest = manifest("1.2.0", false);
    frame();
    EXPECT_TRUE(has("chip", "update available"));
    EXPECT_TRUE(item("button", "Install 1.2.0").enabled);
    // A progress value means that a long job is running; the button stays visible but cannot start
    // a second one.
    app->progress = 0.5f;
    frame();
    EXPECT_FALSE(item("button", "Install 1.2.0").enabled);
}

TEST_F(WindowFrame, BannerAndFirmwarePartFollowThePlan) {
    // The planner is a fake that answers with these steps; "Esp" becomes "ESP 1.2.0" in the texts,
    // with the version from the manifest.
    plan_steps = {"Esp"};
    start();
    app->manifest = manifest(std::nullopt, true);
    app->identity = app::UnitIdentity{};
    app->identity->esp = 0x010004;
    // Over WiFi the plan is still announced, but the banner asks for USB, its button is disabled
    // and the card leaves its own button out.
    connect_wifi();
    frame();
    const auto* banner = label_starting("Connect the unit by USB to update it: ");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text, "Connect the unit by USB to update it: ESP 1.2.0.");
    EXPECT_FALSE(item("button", "Update device").enabled);
    EXPECT_TRUE(has("label", "Connect the unit by USB to update its firmware."));
    EXPECT_FALSE(has("button", "Update device firmware"));

    connect_usb();
    frame();
    EXPECT_TRUE(has("label", "Please update the device: ESP 1.2.0."));
    EXPECT_TRUE(has("label", "Device update: ESP 1.2.0."));
    EXPECT_TRUE(has("label", "Faster CAN start."));
    // Not before the offer has been on screen for a further frame and 0.6 s.
    EXPECT_FALSE(item("button", "Update device").enabled);
    EXPECT_FALSE(item("button", "Update device firmware").enabled);
    // Three frames of 0.4 s carry the offer past its 0.6 s without sleeping. The normal step is
    // put back below, so later frames do not jump ahead.
    ImGui::GetIO().DeltaTime = 0.4f;
    frame();
    frame();
    frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    EXPECT_TRUE(item("button", "Update device").enabled);
    EXPECT_TRUE(item("button", "Update device firmware").enabled);
    // Zero is a value, not an absence: a job that has just begun blocks the buttons too.
    app->progress = 0.0f;
    frame();
    EXPECT_FALSE(item("button", "Update device").enabled);
    EXPECT_FALSE(item("button", "Update device firmware").enabled);
}

TEST_F(WindowFrame, ButtonsOfTheSoftwareCardAndBannerReachTheirActions) {
    plan_steps = {"Esp"};
    start();
    frame();
    // Counted from here, because jobs may have been spawned before the click.
    const std::size_t jobs = spawned.size();
    click(item("button", "Check for updates"));
    EXPECT_EQ(app->status_line, "checking for updates\u2026");
    EXPECT_TRUE(app->check_requested);
    EXPECT_EQ(spawned.size(), jobs + 1);

    app->manifest = manifest(std::nullopt, true);
    app->identity = app::UnitIdentity{};
    connect_usb();
    ImGui::GetIO().DeltaTime = 0.4f;
    // The button is disabled until the offer has been shown long enough; four frames of 0.4 s are
    // more than that.
    for (int i = 0; i < 4; ++i) frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ASSERT_TRUE(item("button", "Update device").enabled);
    click(item("button", "Update device"));
    // The link went to the firmware worker, which the fake spawner holds.
    EXPECT_FALSE(app->connection.has_value());
    EXPECT_TRUE(app->firmware_update_running);
    EXPECT_EQ(app->stage_text, "Preparing the update");
    frame();
    EXPECT_TRUE(has("label", "Updating"));
}

TEST_F(WindowFrame, UpToDatePlanShowsTheNoteAndNoBanner) {
    start();
    // plan_steps is left empty here: firmware on offer but nothing to do means up to date.
    app->manifest = manifest(std::nullopt, true);
    app->identity = app::UnitIdentity{};
    connect_usb();
    frame();
    EXPECT_TRUE(has("label", "The unit's firmware is up to date."));
    EXPECT_FALSE(has("button", "Update device"));
}

// --- overlay windows -----------------------------------------------------------------

TEST_F(WindowFrame, AnnouncementSeverityAndDate) {
    start();
    struct Case {
        const char* severity;
        const char* date;
        bool important;
    };
    // "warn" counts in any letter case but only as the whole word, so "warning" and "warn " stay
    // ordinary. The date is free text: "x" is shown as it stands.
    const Case cases[] = {{"WARN", "2026-12-01", true}, {"Warn", "", true},   {"warn", "x", true},
                          {"warning", "", false},       {"warn ", "", false}, {"", "", false}};
    for (const Case& c : cases) {
        app->announcement = announcement("a", c.severity, c.date);
        frame();
        EXPECT_TRUE(has("label", "Title a")) << c.severity;
        EXPECT_TRUE(has("label", "Body a")) << c.severity;
        EXPECT_EQ(has("label", "\u26a0 Important"), c.important) << '"' << c.severity << '"';
        // An empty date must leave no label at all, not an empty one.
        EXPECT_EQ(has("label", c.date), *c.date != '\0') << c.date;
    }
}

TEST_F(WindowFrame, AnnouncementsAreShownOneAfterTheOther) {
    start();
    update::Manifest m;
    m.announcements = {announcement("one", "", ""), announcement("two", "", "")};
    app->manifest = m;
    // Picks "one", the first entry whose id is not yet in seen_announcements.
    app->announcement = app->first_unseen_announcement();
    frame();
    click(item("button", "Got it"));
    EXPECT_TRUE(app->seen_announcements.contains("one"));
    // "Got it" marked the first id as seen, so this frame moves on to the next announcement; after
    // the last one the optional becomes empty.
    frame();
    EXPECT_TRUE(has("label", "Title two"));
    EXPECT_FALSE(has("label", "Title one"));
    click(item("button", "Got it"));
    frame();
    EXPECT_FALSE(app->announcement.has_value());
    EXPECT_FALSE(has("button", "Got it"));
}

TEST_F(WindowFrame, ProgressWindowTextsAndClampedFraction) {
    start();
    app->stage_text = "Writing ESP image";
    struct Case {
        bool firmware;
        float fraction;
        const char* percent;
    };
    // The percentage is cut off, not rounded: 0.426 gives 42, not 43. Values outside 0 to 1 are
    // clamped, so 1.7 shows 100% and -0.2 shows 0%.
    const Case cases[] = {{true, 0.426f, "42%"}, {false, 1.7f, "100%"}, {true, -0.2f, "0%"}};
    for (const Case& c : cases) {
        app->progress = c.fraction;
        app->firmware_update_running = c.firmware;
        frame();
        EXPECT_TRUE(has("progress", c.percent)) << c.fraction;
        EXPECT_EQ(has("label", "Writing ESP image"), c.firmware) << c.fraction;
        EXPECT_EQ(label_starting("Downloading the installer.") != nullptr, !c.firmware);
    }
    app->progress.reset();
    frame();
    EXPECT_FALSE(has("label", "Updating"));
}

TEST_F(WindowFrame, UpdateOfferWaitsForTheLongJobAndLaterRemembersTheVersion) {
    start();
    app->manifest = manifest("2.0.0", false);
    app->update_offered = true;
    // The running job only holds the offer back; update_offered stays set, so the dialog appears
    // once progress is reset.
    app->progress = 0.3f;
    frame();
    EXPECT_FALSE(has("label", "Update available"));
    app->progress.reset();
    frame();
    EXPECT_TRUE(has("label", "Update available"));
    EXPECT_NE(label_starting("VORNEK FLASHER 2.0.0 is available (you have 1.1.5)."), nullptr);
    // "Later" stands left of "Update now".
    EXPECT_LT(item("button", "Later").max.x, item("button", "Update now").min.x);
    click(item("button", "Later"));
    EXPECT_FALSE(app->update_offered);
    // The version itself is stored, not a plain flag, so the dismissal is tied to 2.0.0.
    EXPECT_EQ(app->dismissed_update, "2.0.0");
    frame();
    EXPECT_FALSE(has("label", "Update available"));
}

TEST_F(WindowFrame, ConfirmDialogButtonsStandRightToLeft) {
    start();
    app->confirmation = app::ConfirmKind::SetApPassphrase;
    frame();
    EXPECT_TRUE(has("label", "Set access point passphrase"));
    EXPECT_LT(item("button", "Cancel").max.x, item("button", "Continue").min.x);
    // The typed text fails the check: nothing is sent, the refusal is logged.
    app->passphrase_input = "short";
    // The input was changed after the dialog opened, so the check applies to the text as it is
    // when Continue is clicked.
    click(item("button", "Continue"));
    EXPECT_FALSE(app->confirmation.has_value());
    ASSERT_FALSE(app->activity_log.empty());
    EXPECT_EQ(app->activity_log.back(), "a WiFi passphrase is 8 to 63 printable characters");
}

TEST_F(WindowFrame, UnitTextsAreDrawnAsTheyAre) {
    start();
    connect_usb();
    // Format directives and identifier markers stay plain text.
    app->identity = app::UnitIdentity{};
    // ImGui hides what follows ## in a widget label and takes ### as the start of its identifier,
    // and its text calls expand % directives. Text from the unit must go through neither.
    app->identity->serial = "%s%n##hidden###id";
    app->credentials = Credentials{"net%d##x", "pw"};
    app->log("log %s ## line");
    app->ports = {UsbUnitPort{"COM##3", "S%d", true}};
    app->selected_port = 0;
    frame();
    // Name and serial are joined into one entry, so the markers must survive in both halves.
    EXPECT_TRUE(has("combo", "COM##3  (S%d)"));
    EXPECT_TRUE(has("value", "%s%n##hidden###id"));
    EXPECT_TRUE(has("value", "net%d##x"));
    EXPECT_TRUE(has("label", "log %s ## line"));
}

}  // namespace
}  // namespace vornek::window::test
