#pragma once
// A fake toolkit host, jobs that run when the test says so, and seams that reach the
// simulated unit on a pseudo-terminal or on 127.0.0.1 only.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::app::test {

class FakeHost final : public UiHost {
  public:
    void request_repaint(std::chrono::milliseconds after) override {
        std::lock_guard lock(mutex_);
        repaints_.push_back(after);
    }
    std::vector<std::chrono::milliseconds> repaints() const {
        std::lock_guard lock(mutex_);
        return repaints_;
    }
    void clear_repaints() {
        std::lock_guard lock(mutex_);
        repaints_.clear();
    }

    void setup_theme_styles() override { ++theme_setups; }
    std::optional<TextureRef> load_logo() override { return logo; }
    bool has_storage() const override { return storage; }
    std::optional<std::string> get_setting(std::string_view key) const override {
        auto it = settings.find(std::string(key));
        if (it == settings.end()) return std::nullopt;
        return it->second;
    }
    void set_setting(std::string_view key, std::string value) override {
        settings[std::string(key)] = std::move(value);
        written_keys.emplace_back(key);
    }
    ThemeChoice theme() const override { return theme_choice; }
    void set_theme(ThemeChoice c) override { theme_choice = c; }
    bool dark_in_force() const override { return dark; }
    void set_clipboard(std::string_view text) override { clipboard = std::string(text); }
    std::uint64_t frame_number() const override { return frame; }
    double input_time() const override { return time; }
    bool close_requested() const override { return close_request; }
    void cancel_close() override { close_cancelled = true; }
    void request_close() override { ++closes_asked; }

    bool storage = true;
    std::map<std::string, std::string> settings;
    std::vector<std::string> written_keys;
    ThemeChoice theme_choice = ThemeChoice::System;
    bool dark = true;
    std::string clipboard;
    std::uint64_t frame = 1;
    double time = 0.0;
    bool close_request = false;
    bool close_cancelled = false;
    int closes_asked = 0;
    int theme_setups = 0;
    std::optional<TextureRef> logo;

  private:
    mutable std::mutex mutex_;  // guards repaints_
    std::vector<std::chrono::milliseconds> repaints_;
};

// Worker jobs, held until run_all(); the test decides when a worker "finishes".
struct Jobs {
    std::vector<std::function<void()>> pending;
    std::size_t run_all() {
        std::size_t n = 0;
        while (!pending.empty()) {
            auto job = std::move(pending.front());
            pending.erase(pending.begin());
            job();
            ++n;
        }
        return n;
    }
};

// Everything an App reaches, pointed at test doubles. Outlives the App it serves.
struct World {
    World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    AppSeams seams();
    std::unique_ptr<App> make_app();

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::vector<UsbUnitPort> units;
    Jobs jobs;
    // The connector never dials what it is asked for: it records the address and connects
    // to 127.0.0.1 at this port instead.
    std::uint16_t loopback_port = 0;
    std::vector<std::string> dialled;
    std::optional<platform::OsError> connect_error;  // the connector fails with this
    std::function<Result<update::Manifest>()> fetch;
    std::vector<DeviceUpdateJob> device_jobs;
    std::function<UpdateOutcome(DeviceUpdateJob&, const UpdateCallback&)> device_update;
    update::InstallerSeams installer;
};

// A manifest with only an installer release of that version.
update::Manifest manifest_with_installer(const std::string& version);

Bytes version_body(std::uint32_t esp, std::uint32_t stm32, std::uint32_t flags,
                   std::uint8_t hw_rev);

// An App and the simulated unit it talks to, over a pseudo-terminal listed as the only
// USB unit, or over TCP on 127.0.0.1 reached through the WiFi entry.
class AppOnUnit : public ::testing::Test {
  protected:
    void start_usb(std::optional<std::string> usb_serial = std::string("SN-USB"));
    void start_wifi();
    // Connect through the selected entry; the connection must stand afterwards.
    void connect();
    std::vector<Frame> sent(std::uint8_t cmd) const { return sim.requests_for(cmd); }
    bool logged(const std::string& line) const;

    sim::SimUnit sim;
    World world;
    std::unique_ptr<App> app;
};

}  // namespace vornek::app::test
