#include <imgui.h>

#include <atomic>
#include <thread>

#include "headless.hpp"
#include "main/window_fonts.hpp"

namespace vornek::window::test {
namespace {

using namespace std::chrono_literals;

// The settings written through the App come back from the toolkit's ini text in a fresh
// context, values with line breaks and escapes included.
TEST_F(Headless, SettingsSurviveTheIniFile) {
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
    host = std::make_shared<ImGuiHost>(nullptr);
    host->register_settings(true);
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    EXPECT_EQ(host->get_setting("theme"), "System");
    EXPECT_EQ(host->get_setting("dismissed_update"), "\"1.2.0\"");
    load_fonts();
    start();
    EXPECT_EQ(app->seen_announcements,
              (std::set<std::string>{"plain", "two\nlines", "quote\" and back\\slash", "100%"}));
    EXPECT_EQ(app->dismissed_update, "1.2.0");
    EXPECT_EQ(host->theme(), app::ThemeChoice::System);
}

TEST_F(Headless, NoStorageKeepsNothing) {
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
    const auto deadline = host.take_repaint_deadline();
    EXPECT_GE(deadline, before + 250ms);
    EXPECT_LT(deadline, before + 5s);
    // The window's own requests are read before it waits.
    EXPECT_EQ(wakes.load(), 0);
    // Taking the deadline resets it.
    EXPECT_EQ(host.take_repaint_deadline(), ImGuiHost::Clock::time_point::max());

    std::thread([&] { host.request_repaint(0ms); }).join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_LE(host.take_repaint_deadline(), ImGuiHost::Clock::now());
}

}  // namespace
}  // namespace vornek::window::test
