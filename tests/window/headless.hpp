#pragma once
// The window's frame on a headless toolkit context: real fonts, the real host and an App
// whose seams reach nothing. Each frame records what the widgets drew; clicks are mouse
// presses and releases on a recorded item.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/widgets.hpp"
#include "main/window_host.hpp"

namespace vornek::window::test {

// A link that sends into nothing and never answers.
std::optional<Device> silent_device();

class WindowFrame : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Builds the App; tests set `units` first when they need ports.
    void start();

    // One whole frame; `items` then holds what it drew.
    void frame();
    // Presses and releases the mouse on the item, one frame each.
    void click(const DrawnItem& item);

    // The first recorded item of this kind with exactly this text; fails the test if none.
    const DrawnItem& item(const std::string& kind, const std::string& text) const;
    bool has(const std::string& kind, const std::string& text) const;
    bool has_text(const std::string& text) const;  // any kind
    // A label whose text starts with `prefix`.
    const DrawnItem* label_starting(const std::string& prefix) const;

    void connect_usb(const std::string& port = "COM3");
    void connect_wifi();

    std::vector<UsbUnitPort> units;
    std::vector<std::function<void()>> spawned;
    std::vector<std::string> plan_steps;  // what the fake planner returns, as step names
    std::vector<std::string> dialled;     // addresses the TCP connector was asked for
    std::shared_ptr<ImGuiHost> host;
    std::unique_ptr<app::App> app;
    std::vector<DrawnItem> items;
};

ImU32 colour(app::Rgba c);

}  // namespace vornek::window::test
