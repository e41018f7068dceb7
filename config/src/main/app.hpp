#pragma once
// The window's whole state, the App, and the per-frame logic the cards are drawn from.
// Plain structs without toolkit types: the window draws from them and hands back at most
// one UiAction per frame. The App lives on the window's thread; workers reach it only
// through the UiMessage channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "device/device.hpp"
#include "discover/find_units.hpp"
#include "main/app_seams.hpp"
#include "main/palette.hpp"
#include "main/ui_host.hpp"
#include "main/ui_message.hpp"
#include "unit/identity.hpp"
#include "update/manifest.hpp"

namespace vornek::app {

// This program's own version, compared with the published installer.
inline constexpr std::string_view kProgramVersion = "1.1.5";
inline constexpr std::size_t kLogCap = 60;
inline constexpr std::uint32_t kFactoryPasskey = 731905;

// What the last successful refresh read about the unit.
struct UnitIdentity {
    std::string serial;
    // A state; none (the firmware predates GET_SECURITY); or the failure text.
    Result<std::optional<SecurityState>> security = std::optional<SecurityState>{};
    std::uint32_t esp = 0;
    std::uint32_t stm32 = 0;
    std::uint32_t flags = 0;
    std::uint32_t vehicle_mv = 0;  // 0: not read
    bool factory_passkey = false;
    std::uint8_t hw_rev = 0;
};

enum class ConfirmKind : std::uint8_t {
    NewApPassphrase,
    SetApPassphrase,
    NewPasskey,
    FactoryReset
};

// The one user action of a frame; a card stores it, the last one stored wins.
struct UiAction {
    enum class Kind : std::uint8_t {
        Connect,
        Disconnect,
        Rescan,
        Refresh,
        SetName,
        SetPasskey,
        Confirm,
        CheckForUpdates,
        DownloadInstaller,
        UpdateDeviceFirmware,
        ClearLog,
    };
    Kind kind = Kind::Connect;
    ConfirmKind confirm = ConfirmKind::NewApPassphrase;  // with Confirm

    static UiAction of(Kind k) { return UiAction{k, ConfirmKind::NewApPassphrase}; }
    static UiAction confirm_with(ConfirmKind c) { return UiAction{Kind::Confirm, c}; }
};

// The firmware update offer, worked out in every frame.
struct PlanView {
    enum class Kind : std::uint8_t { NotApplicable, UpToDate, PlanFailed, Steps };
    Kind kind = Kind::NotApplicable;
    std::string text;       // PlanFailed: the failure; Steps: the step text
    bool over_usb = false;  // Steps
};

// What the cards are drawn from in one frame besides the App itself.
struct FrameView {
    Palette palette;
    bool connected = false;
    bool connected_over_usb = false;
    bool passkey_readable = false;        // an identity with ESP 1.0.4 or later
    bool random_passkey_allowed = false;  // connected over USB and passkey readable
    bool long_job_running = false;        // progress present
    PlanView plan;
    bool offer_ready = false;
    bool banner_enabled = false;  // over USB, offer ready, no long job
    std::string firmware_notes;
    // The Software card.
    bool update_available = false;
    std::optional<std::string> installer_version;
    std::optional<std::string> unit_versions_text;    // "ESP {} / STM32 {}"
    std::optional<std::string> latest_firmware_text;  // "ESP {} / STM32 {}", "-" for none
};

// The window's texts for device status codes and request failures.
std::string window_status_text(std::uint8_t status);
std::string window_request_text(const LinkError& error);

// Versions for the window: the first number is everything from bit 16 up.
std::string ui_version_text(std::uint32_t packed);

// "{port}  ({serial})", or the port name alone.
std::string port_label(const UsbUnitPort& port);

// "SSID {}\nWiFi passphrase {}\nBLE passkey {:06}".
std::string label_text(const Credentials& credentials, std::uint32_t passkey);

// 8 to 63 characters, each from U+0020 to U+007E.
bool passphrase_valid(std::string_view text);

// The question and title of each confirmation dialog.
std::string_view confirm_title(ConfirmKind kind);
std::string_view confirm_question(ConfirmKind kind);

struct App {
    // Scans USB, reads the stored settings and starts the automatic update check.
    App(std::shared_ptr<UiHost> host, AppSeams seams);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::optional<TextureRef> logo;
    UiSender worker_tx;
    UiReceiver worker_rx;
    std::uint64_t offer_timer = 0;  // 0 idle, 1 waiting for a later frame, 2 timing
    std::uint64_t offer_frame = 0;  // state 1: the frame number first seen
    double offer_time = 0.0;        // state 2: the input time timing began
    std::vector<UsbUnitPort> ports;
    std::string wifi_target = "wifi";
    std::string connected_target;
    std::string name_input;
    std::string passkey_input;
    std::string passphrase_input;
    std::vector<std::string> activity_log;
    std::string dismissed_update;
    std::string stage_text;
    std::optional<Device> connection;
    std::optional<UnitIdentity> identity;
    std::optional<Credentials> credentials;
    std::optional<update::Manifest> manifest;
    std::optional<update::Announcement> announcement;
    std::optional<std::string> status_line;
    std::optional<std::uint32_t> passkey;
    std::optional<float> progress;
    std::shared_ptr<UiHost> gui_context;
    std::set<std::string> seen_announcements;
    std::size_t selected_port = 0;  // equal to ports.size(): the WiFi entry
    bool connection_over_wifi = false;
    bool passphrase_revealed = false;
    bool passkey_revealed = false;
    bool update_offered = false;
    bool check_requested = false;
    bool firmware_update_running = false;
    std::optional<ConfirmKind> confirmation;

    AppSeams seams;

    // Appends a line to the activity log, keeping the newest 60.
    void log(std::string_view line);
    void log(std::string&& line);
    void log(const char* line) { log(std::string_view(line)); }

    // Writes "seen_announcements", "dismissed_update" and "theme" to the host's storage.
    void save();

    // One request on channel 0 of the connection: the reply body or a short text.
    Result<Bytes> request(std::uint8_t cmd, ByteView payload, std::uint32_t timeout_ms);
    // Reads identity, WiFi mode, credentials and passkey, logging each failure.
    void refresh();
    void disconnect();

    // The per-frame values; runs the update-offer timer, so call it once per frame.
    FrameView frame_view();
    // Carries out the frame's action, after every card was drawn.
    void carry_out(const UiAction& action);

    // The confirmed dialog's command; the dialog itself is already closed.
    void run_confirmed(ConfirmKind kind);
    // The release the "Update available" window offers now, if it is to be drawn;
    // withdraws the offer when the manifest has no installer.
    std::optional<update::InstallerRelease> offered_release();
    void accept_update_offer(const update::InstallerRelease& release);
    void defer_update_offer(const update::InstallerRelease& release);
    // "Got it" on the shown announcement.
    void acknowledge_announcement();

    // Workers.
    void start_update_check();
    void start_installer_download(update::InstallerRelease release);
    // Applies every waiting worker message in order, then the close guard.
    void drain_messages();
    std::optional<update::Announcement> first_unseen_announcement() const;

  private:
    App(std::shared_ptr<UiHost> host, AppSeams seams, std::pair<UiSender, UiReceiver> ends);
    void load_settings();
    void apply(UiMessage message);
    void apply_manifest(update::Manifest manifest);
    void apply_device_update_finished(msg::DeviceUpdateFinished finished);
    PlanView plan_view() const;
    bool run_offer_timer(bool steps);
    void connect();
    void rescan();
    void set_name();
    void set_passkey();
    void update_device_firmware();
    void start_device_update(DeviceUpdateJob job);
    void read_wifi_mode();
    void read_credentials();
    void read_passkey();
    void store_credentials_reply(const Result<Bytes>& reply, std::string_view success_line);
};

}  // namespace vornek::app
