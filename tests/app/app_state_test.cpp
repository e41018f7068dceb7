// Start-up, persisted settings, the activity log and the small text helpers.

#include <gtest/gtest.h>

#include "main/app.hpp"
#include "main/settings.hpp"
#include "tests/app/app_harness.hpp"

namespace vornek::app {
namespace {

using test::World;

struct ThemeCase {
    const char* name;
    std::optional<std::string> stored;
    bool storage;
    // The theme the host already has before the App starts; expected is what it has afterwards.
    ThemeChoice context;
    ThemeChoice expected;
};

class StartTheme : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(StartTheme, PicksTheStoredChoiceOnlyWhenTheContextFollowsTheSystem) {
    const ThemeCase& c = GetParam();
    World world;
    // The host is filled in before make_app(), because the theme is chosen while the App is
    // constructed.
    world.host->storage = c.storage;
    world.host->theme_choice = c.context;
    if (c.stored) world.host->settings["theme"] = *c.stored;
    auto app = world.make_app();
    EXPECT_EQ(world.host->theme_choice, c.expected);
}

// Storage counts only when the context is System: with a context of Light, a stored "Dark" is
// ignored. The stored word is trimmed, so "  Light\n" matches, but case matters, so "light" is
// unknown and ends in Dark like a value that is absent. The last argument turns each name into
// part of the test name, so names must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartTheme,
    ::testing::Values(
        ThemeCase{"stored_light", "Light", true, ThemeChoice::System, ThemeChoice::Light},
        ThemeCase{"stored_system", "System", true, ThemeChoice::System, ThemeChoice::System},
        ThemeCase{"blanks_around", "  Light\n", true, ThemeChoice::System, ThemeChoice::Light},
        ThemeCase{"unknown_word", "Solarized", true, ThemeChoice::System, ThemeChoice::Dark},
        ThemeCase{"wrong_case", "light", true, ThemeChoice::System, ThemeChoice::Dark},
        ThemeCase{"nothing_stored", std::nullopt, true, ThemeChoice::System, ThemeChoice::Dark},
        ThemeCase{"no_storage", "Light", false, ThemeChoice::System, ThemeChoice::Dark},
        ThemeCase{"context_kept_light", "Dark", true, ThemeChoice::Light, ThemeChoice::Light},
        ThemeCase{"context_kept_dark", "Light", false, ThemeChoice::Dark, ThemeChoice::Dark}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AppStart, ReadsSettingsScansOnceAndStartsAnAutomaticCheck) {
    World world;
    world.units = {{"/dev/ttyACM0", "SN1", true}};
    // The stored text is a list of quoted strings with blanks between the parts. The escaped quote
    // has to be decoded, so the second id is read as b"q with no backslash.
    world.host->settings["seen_announcements"] = R"( [ "a" , "b\"q" ] )";
    world.host->settings["dismissed_update"] = R"("1.2.0")";
    world.host->logo = TextureRef{7, 1352, 166};
    auto app = world.make_app();

    EXPECT_EQ(world.host->theme_setups, 1);
    ASSERT_TRUE(app->logo);
    EXPECT_EQ(app->logo->id, 7u);
    EXPECT_EQ(app->ports, world.units);
    EXPECT_EQ(app->wifi_target, "wifi");
    EXPECT_EQ(app->selected_port, 0u);
    EXPECT_EQ(app->seen_announcements, (std::set<std::string>{"a", "b\"q"}));
    EXPECT_EQ(app->dismissed_update, "1.2.0");
    // The check queued at start-up is the automatic kind, so it must not be marked as asked for by
    // the user.
    EXPECT_FALSE(app->check_requested);
    EXPECT_EQ(world.jobs.pending.size(), 1u);
    EXPECT_FALSE(app->connection);
    EXPECT_TRUE(app->activity_log.empty());
}

TEST(AppStart, AnUnreadableValueLeavesOnlyItsOwnSettingEmpty) {
    struct Case {
        const char* seen;
        const char* dismissed;
        std::set<std::string> want_seen;
        std::string want_dismissed;
    };
    const Case cases[] = {
        {R"(["a", 5])", R"("1.2.0")", {}, "1.2.0"},  // a number after a valid string
        {R"(["a"])", "1.2.0", {"a"}, ""},            // a bare word without quotes
        {R"(["a",])", R"("x" "y")", {}, ""},         // trailing comma, two strings
        {"[]", R"("")", {}, ""},
        {R"(["a\u0041\n"])", R"("v\\2")", {"aA\n"}, "v\\2"},
        {R"(["a")", R"("open)", {}, ""},
    };
    for (const Case& c : cases) {
        // A fresh World for each case, so no setting is left over from the one before.
        World world;
        world.host->settings["seen_announcements"] = c.seen;
        world.host->settings["dismissed_update"] = c.dismissed;
        auto app = world.make_app();
        EXPECT_EQ(app->seen_announcements, c.want_seen) << c.seen;
        EXPECT_EQ(app->dismissed_update, c.want_dismissed) << c.dismissed;
    }
}

TEST(AppSave, WritesTheThreeKeysInOrderAndReadsBackTheSame) {
    World world;
    auto app = world.make_app();
    // The quote, the backslash and the line break each need escaping when written, and the second
    // App below has to get them back unchanged.
    app->seen_announcements = {"plain", "with \"quote\"", "back\\slash", "two\nlines"};
    app->dismissed_update = "1.3.0 \"rc\"";
    // With nothing stored, start-up switched the host to Dark. Putting System back shows that
    // save() writes the theme now in force and not the one chosen at start.
    world.host->theme_choice = ThemeChoice::System;  // as picked in the header
    app->save();

    EXPECT_EQ(world.host->written_keys,
              (std::vector<std::string>{"seen_announcements", "dismissed_update", "theme"}));
    EXPECT_EQ(world.host->settings["theme"], "System");
    EXPECT_EQ(world.host->settings["dismissed_update"], R"("1.3.0 \"rc\"")");
    // One line per value, whatever the ids hold.
    EXPECT_EQ(world.host->settings["seen_announcements"].find('\n'), std::string::npos);

    // Only the settings move to the second World. Its host starts on System, so the stored theme
    // is consulted; had the key been lost, start-up would have picked Dark and the last check
    // would fail.
    World again;
    again.host->settings = world.host->settings;
    auto reread = again.make_app();
    EXPECT_EQ(reread->seen_announcements, app->seen_announcements);
    EXPECT_EQ(reread->dismissed_update, app->dismissed_update);
    EXPECT_EQ(again.host->theme_choice, ThemeChoice::System);
}

TEST(AppSave, WithoutStorageNothingIsWritten) {
    World world;
    world.host->storage = false;
    auto app = world.make_app();
    app->dismissed_update = "1.2.0";
    app->save();
    // written_keys grows with each set_setting() call, so an empty list shows that save() did not
    // try to write at all.
    EXPECT_TRUE(world.host->written_keys.empty());
}

TEST(AppLog, KeepsTheNewestSixtyLines) {
    World world;
    auto app = world.make_app();
    for (int i = 1; i <= 61; ++i) app->log(std::to_string(i));
    ASSERT_EQ(app->activity_log.size(), kLogCap);
    EXPECT_EQ(app->activity_log.front(), "2");
    EXPECT_EQ(app->activity_log.back(), "61");
    const std::string owned = "owned";
    // log() has to take both a string it can own and a view of borrowed text.
    app->log(std::string(owned));
    app->log(std::string_view("borrowed"));
    EXPECT_EQ(app->activity_log.size(), kLogCap);
    EXPECT_EQ(app->activity_log.front(), "4");
}

TEST(TextHelpers, VersionsPortLabelsAndTheLabelText) {
    // The upper 16 bits are the major number and the next two bytes the minor and the patch:
    // 0x0100 is 256, then 1 and 4.
    EXPECT_EQ(ui_version_text(0x01000104), "256.1.4");  // the top byte is part of the major
    EXPECT_EQ(ui_version_text(0x00010004), "1.0.4");
    EXPECT_EQ(ui_version_text(0xFFFFFFFF), "65535.255.255");
    EXPECT_EQ(port_label({"COM5", std::nullopt, true}), "COM5");
    EXPECT_EQ(port_label({"COM5", "A1B2", true}), "COM5  (A1B2)");
    // The passkey is padded to six digits, so 42 is shown as 000042.
    EXPECT_EQ(label_text({"VK-1", "pass phrase"}, 42),
              "SSID VK-1\nWiFi passphrase pass phrase\nBLE passkey 000042");
}

TEST(TextHelpers, PassphraseRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The length must be 8 to 63, and the characters printable ASCII. The tab, accent and DEL
    // cases are all long enough, so it is the character that fails them. The DEL literal is split
    // in two because a hex escape takes every hex digit that follows, and the c of "char" would
    // become part of it.
    const Case cases[] = {
        {"1234567", false},
        {"12345678", true},
        {std::string(63, 'x'), true},
        {std::string(64, 'x'), false},
        {"with blanks ok", true},
        {"tab\there!", false},
        {"caf\xC3\xA9-caf\xC3\xA9", false},  // an accented letter
        {"~tilde~!", true},
        {std::string("del\x7F"
                     "char"),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(passphrase_valid(c.text), c.valid) << c.text;
}

TEST(PaletteValues, WeakTextAndBannerFillFollowTheirRules) {
    const Palette dark = palette_for(true);
    const Palette light = palette_for(false);
    // The colours are compared channel by channel, so a change in rounding shows up here. Alpha
    // 153 is 60 percent of 255, the same in both themes, whereas the banner fill below has 41 in
    // the dark theme and 20 in the light one.
    EXPECT_EQ(dark.weak_text, (Rgba{127, 128, 132, 153}));
    EXPECT_EQ(light.weak_text, (Rgba{23, 24, 28, 153}));
    EXPECT_EQ(dark.card_fill, rgb(0x1D1E23));
    EXPECT_EQ(light.value_fill, rgb(0xF6F5F2));
    EXPECT_EQ(dark.value_fill, rgb(0x0E0F12));
    EXPECT_EQ(banner_fill(true), (Rgba{38, 15, 5, 41}));
    EXPECT_EQ(banner_fill(false), (Rgba{16, 6, 1, 20}));
    EXPECT_EQ(theme_colors(true).hovered_outline, (Rgba{168, 67, 22, 179}));
}

}  // namespace
}  // namespace vornek::app
