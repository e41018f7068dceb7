#pragma once
// The App's view of the toolkit: settings kept in the toolkit's ini file, the theme
// preference, the clipboard, frame time, close requests and repaint requests.

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/ui_host.hpp"

namespace vornek::window {

class ImGuiHost final : public app::UiHost {
  public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the window's event wait; it must be safe from any thread and may
    // be empty when there is no window. Construct on the window's thread.
    explicit ImGuiHost(std::function<void()> wake);

    // Registers the settings entry with the current context; call before reading the ini.
    void register_settings(bool has_storage);
    // Copies the logo into the font atlas; call once the atlas is built.
    void finish_atlas();
    // Applies the style of the theme in force; call before each new frame.
    void begin_frame(bool close_requested);
    // The latest time for the next frame; the earliest request since the last call.
    Clock::time_point take_repaint_deadline();
    bool close_cancelled() const { return close_cancelled_; }
    bool close_asked() const { return close_asked_; }
    // Where a logo texture sits in the atlas.
    bool logo_uv(const app::TextureRef& logo, ImVec2& uv0, ImVec2& uv1) const;

    void request_repaint(std::chrono::milliseconds after) override;
    void setup_theme_styles() override;
    std::optional<app::TextureRef> load_logo() override;
    bool has_storage() const override { return has_storage_; }
    std::optional<std::string> get_setting(std::string_view key) const override;
    void set_setting(std::string_view key, std::string value) override;
    app::ThemeChoice theme() const override { return theme_; }
    void set_theme(app::ThemeChoice choice) override { theme_ = choice; }
    bool dark_in_force() const override;
    void set_clipboard(std::string_view text) override;
    std::uint64_t frame_number() const override;
    double input_time() const override;
    bool close_requested() const override { return close_requested_; }
    void cancel_close() override { close_cancelled_ = true; }
    void request_close() override { close_asked_ = true; }

    // The ini entry's text form, for the settings handler.
    void write_settings(ImGuiTextBuffer& out) const;
    void read_setting_line(const char* line);

  private:
    std::function<void()> wake_;
    std::thread::id window_thread_;
    // Nanoseconds of Clock; the earliest requested frame. Written from any thread.
    std::atomic<std::int64_t> deadline_ns_;
    bool has_storage_ = false;
    std::map<std::string, std::string, std::less<>> settings_;
    app::ThemeChoice theme_ = app::ThemeChoice::System;
    ImGuiStyle dark_style_;
    ImGuiStyle light_style_;
    bool styles_ready_ = false;
    int logo_rect_ = -1;
    std::vector<std::uint8_t> logo_pixels_;
    std::uint32_t logo_width_ = 0;
    std::uint32_t logo_height_ = 0;
    bool close_requested_ = false;
    bool close_cancelled_ = false;
    bool close_asked_ = false;
};

// The settings ini file: under APPDATA, XDG_CONFIG_HOME or HOME/.config; nothing when
// none of them is set.
std::optional<std::string> settings_file_path();

}  // namespace vornek::window
