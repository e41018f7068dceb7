/*
 * Checks how the host stores the App's settings, in ImGui's ini text and in a file, and how it
 * merges repaint requests. The settings tests start from the WindowFrame fixture and then replace
 * its whole context or just its host. The repaint test builds a host of its own and needs no ImGui
 * context.
 */
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "headless.hpp"
#include "main/window_fonts.hpp"

namespace vornek::window::test {
namespace {

using namespace std::chrono_literals;

// The settings written through the App come back from the toolkit's ini text in a fresh
// context, values with line breaks and escapes included.
TEST_F(WindowFrame, SettingsSurviveTheIniFile) {
    start();
    host->set_theme(app::ThemeChoice::System);
    app->seen_announcements = {"plain", "two\nlines", "quote\" and back\\slash", "100%"};
    app->dismissed_update = "1.2.0";
    app->save();
    size_t size = 0;
    const std::string ini = ImGui::SaveIniSettingsToMemory(&size);
    app.reset();
    ImGui::DestroyContext();

    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(620.0f, 2000.0f);
    // A fresh host, so the values checked below can come only from the loaded text.
    host = std::make_shared<ImGuiHost>(nullptr);
    // Has to come before the load, because ImGui skips ini sections that have no registered
    // handler.
    host->register_settings(true);
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    EXPECT_EQ(host->get_setting("theme"), "System");
    // get_setting returns the stored form, in which this string carries its quotes; the theme is
    // stored as a bare word.
    EXPECT_EQ(host->get_setting("dismissed_update"), "\"1.2.0\"");
    load_fonts();
    // The new App picks up its settings while it is being built, so start() must follow the load.
    start();
    EXPECT_EQ(app->seen_announcements,
              (std::set<std::string>{"plain", "two\nlines", "quote\" and back\\slash", "100%"}));
    EXPECT_EQ(app->dismissed_update, "1.2.0");
    EXPECT_EQ(host->theme(), app::ThemeChoice::System);
}

// The ini file lives in a folder of its own under the user's configuration folder and
// holds only the App's settings, no layout of the window's panels and grids.
TEST_F(WindowFrame, SettingsFileOnDisk) {
    if (std::getenv("APPDATA") != nullptr) GTEST_SKIP() << "APPDATA takes precedence here";
    const std::string base = testing::TempDir() + "vornek_window_settings";
    // Removing the folder first makes the is_directory check below prove that settings_file_path()
    // created it.
    std::filesystem::remove_all(base);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    const auto path = settings_file_path();
    // The variable is restored before the first ASSERT, which would leave the test at once and
    // keep the changed value for later tests.
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, base + "/vornek-flasher-configuration/window.ini");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/vornek-flasher-configuration"));

    start();
    connect_usb();
    app->identity = app::UnitIdentity{};
    // Drawing first gives ImGui the chance to register windows and tables, whose layout must then
    // stay out of the file.
    frame();
    frame();
    app->save();
    ImGui::SaveIniSettingsToDisk(path->c_str());
    std::ifstream in(*path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[VornekSettings][settings]\ndismissed_update=\"\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("[Window]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Table]"), std::string::npos) << text;
}

TEST_F(WindowFrame, NoStorageKeepsNothing) {
    // This host replaces the one from SetUp and never gets register_settings, so it has no
    // storage.
    host = std::make_shared<ImGuiHost>(nullptr);
    EXPECT_FALSE(host->has_storage());
    host->set_setting("theme", "Light");
    EXPECT_FALSE(host->get_setting("theme").has_value());
}

TEST(RepaintRequests, EarliestWinsAndOnlyOtherThreadsWake) {
    std::atomic<int> wakes{0};
    ImGuiHost host([&] { ++wakes; });
    const auto before = ImGuiHost::Clock::now();
    host.request_repaint(10s);
    host.request_repaint(250ms);
    host.request_repaint(5s);
    // Of 10 s, 250 ms and 5 s the second must win: a shorter request replaces a longer one, and a
    // later, longer one changes nothing. `before` is read ahead of the requests, so the deadline
    // cannot fall below before + 250 ms, and the wide upper bound tolerates a slow machine.
    const auto deadline = host.take_repaint_deadline();
    EXPECT_GE(deadline, before + 250ms);
    EXPECT_LT(deadline, before + 5s);
    // The window's own requests are read before it waits.
    EXPECT_EQ(wakes.load(), 0);
    // Taking the deadline resets it.
    EXPECT_EQ(host.take_repaint_deadline(), ImGuiHost::Clock::time_point::max());

    // join() makes sure the request and its wake are complete before they are checked. A delay of
    // zero gives a deadline that has already been reached.
    std::thread([&] { host.request_repaint(0ms); }).join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_LE(host.take_repaint_deadline(), ImGuiHost::Clock::now());
}

}  // namespace
}  // namespace vornek::window::test
