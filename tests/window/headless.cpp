/*
 * Drives the window's real drawing code with nothing on screen. SetUp makes the ImGui context and
 * the host, start() builds the App on fake seams, and frame() runs one pass in which the widgets
 * append to `items`. The lookup methods search that list, and click() takes its mouse positions
 * from it. start() has to run before frame(), which dereferences `app`. Jobs and dialled addresses
 * the App asks for are only collected, in `spawned` and `dialled`.
 */
#include "headless.hpp"

#include <imgui.h>

#include "main/window_fonts.hpp"
#include "main/window_frame.hpp"

namespace vornek::window::test {
namespace {

class SilentTransport final : public Transport {
  public:
    Status write_all(std::span<const std::uint8_t>) override { return {}; }
    // An empty span is a success, so a caller sees a read that brought no bytes, not a broken
    // link.
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t) override {
        return std::span<const std::uint8_t>();
    }
};

}  // namespace

std::optional<Device> silent_device() {
    return Device(std::make_unique<SilentTransport>());
}

ImU32 colour(app::Rgba c) {
    return to_u32(c);
}

void WindowFrame::SetUp() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With a null name ImGui neither loads nor saves an ini file by itself, so one test's settings
    // cannot reach the next through the disk.
    io.IniFilename = nullptr;
    // Tall enough that every card is on screen and can be clicked.
    io.DisplaySize = ImVec2(620.0f, 2000.0f);
    // A fixed step keeps ImGui's timing independent of how fast the test machine runs.
    io.DeltaTime = 1.0f / 60.0f;
    host = std::make_shared<ImGuiHost>(nullptr);
    // Without this the host has no storage and set_setting keeps nothing, which
    // NoStorageKeepsNothing checks.
    host->register_settings(true);
    load_fonts();
}

void WindowFrame::start() {
    app::AppSeams s;
    // Reads `units` at the time of the call, so ports changed after start() appear in the next
    // listing.
    s.list_units = [this] { return units; };
    s.open_serial = [](const std::string&) -> Result<std::unique_ptr<Transport>> {
        return fail("no such port");
    };
    // Records the address and dials nothing.
    s.tcp_connector = [this](const SocketAddr& to, std::uint32_t) {
        dialled.push_back(to_string(to));
        return platform::OsResult<platform::TcpSocket>(
            platform::OsError{111, platform::ErrorKind::other, "refused"});
    };
    s.check_for_updates = []() -> Result<update::Manifest> { return fail("offline"); };
    // The job is stored, not run; a test that needs its effect has to call it from `spawned`.
    s.spawn = [this](std::function<void()> job) { spawned.push_back(std::move(job)); };
    s.plan_update = [this](const UnitUpdateState&, const update::Firmware&) -> Result<UpdatePlan> {
        UpdatePlan plan;
        // Any name but "Esp" becomes Stm32, and order and repeats are kept: {"Stm32", "Esp"} gives
        // those two steps in that order.
        for (const auto& n : plan_steps)
            plan.steps.push_back(n == "Esp" ? UpdateStep::Esp : UpdateStep::Stm32);
        return plan;
    };
    app = std::make_unique<app::App>(host, std::move(s));
    // The fonts must already be loaded here. SetUp does that, but a test that makes a new context
    // has to call load_fonts() again before start().
    host->finish_atlas();
}

void WindowFrame::TearDown() {
    record_drawn_items(nullptr);
    // The App is destroyed while the ImGui context still exists, the reverse of the order in which
    // they were made.
    app.reset();
    ImGui::DestroyContext();
}

void WindowFrame::frame() {
    // `items` describes the latest frame only. References and pointers from item() and
    // label_starting() end here.
    items.clear();
    record_drawn_items(&items);
    host->begin_frame(false);
    ImGui::NewFrame();
    draw_frame(*app, *host);
    ImGui::Render();
    record_drawn_items(nullptr);
}

void WindowFrame::click(const DrawnItem& target) {
    // Copied because `target` may refer into `items`, which the next frame() clears.
    const std::string kind = target.kind;
    const std::string text = target.text;
    // A window shown for the first time is measured in one frame and placed in the next.
    frame();
    // Looked up again, and by value, since the item may have moved and more frames follow. Its
    // centre is the click point: corners (10, 20) and (110, 40) give (60, 30).
    const DrawnItem placed = item(kind, text);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos =
        ImVec2((placed.min.x + placed.max.x) * 0.5f, (placed.min.y + placed.max.y) * 0.5f);
    // One frame to hover, one to press, one to release.
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
}

const DrawnItem& WindowFrame::item(const std::string& kind, const std::string& text) const {
    for (const auto& i : items) {
        if (i.kind == kind && i.text == text) return i;
    }
    ADD_FAILURE() << "no " << kind << " \"" << text << "\" was drawn";
    // Static, so the returned reference stays valid. ADD_FAILURE does not stop the test, so the
    // caller goes on with this blank item.
    static const DrawnItem none;
    return none;
}

bool WindowFrame::has(const std::string& kind, const std::string& text) const {
    for (const auto& i : items) {
        if (i.kind == kind && i.text == text) return true;
    }
    return false;
}

bool WindowFrame::has_text(const std::string& text) const {
    for (const auto& i : items) {
        if (i.text == text) return true;
    }
    return false;
}

const DrawnItem* WindowFrame::label_starting(const std::string& prefix) const {
    for (const auto& i : items) {
        // Searching backwards from position 0 can match only at the start of the text.
        if (i.kind == "label" && i.text.rfind(prefix, 0) == 0) return &i;
    }
    return nullptr;
}

void WindowFrame::connect_usb(const std::string& port) {
    // Sets the App's fields directly, so no seam is called and nothing is added to `dialled`.
    app->connection = silent_device();
    app->connection_over_wifi = false;
    app->connected_target = port;
}

void WindowFrame::connect_wifi() {
    app->connection = silent_device();
    app->connection_over_wifi = true;
    app->connected_target = "127.0.0.1:3542";
}

}  // namespace vornek::window::test
