/*
 * Implements the App's host interface on top of ImGui. Settings live in a map that ImGui's ini
 * handler fills on loading and writes out on saving, so the handler has to be registered before
 * the ini is read. Repaint requests from several threads meet in one atomic deadline, which the
 * window loop takes and resets before it waits. The logo passes through the font atlas in two
 * steps: load_logo reserves a rectangle before the atlas is built, and finish_atlas copies the
 * pixels in afterwards.
 */
#include "main/window_host.hpp"

#include <imgui_internal.h>

#include <cstring>
#include <filesystem>

#include "main/window_assets.hpp"
#include "main/window_png.hpp"
#include "main/window_style.hpp"
#include "platform/env.hpp"

namespace vornek::window {
namespace {

constexpr const char* kEntryType = "VornekSettings";

std::int64_t to_ns(ImGuiHost::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A stored value stays on one ini line.
std::string encode(const std::string& v) {
    std::string out;
    for (const char c : v) {
        // The percent sign is escaped too, so a value that really contains "%0A" is stored as
        // "%250A" and comes back unchanged.
        if (c == '%') {
            out += "%25";
        } else if (c == '\n') {
            out += "%0A";
        } else if (c == '\r') {
            out += "%0D";
        } else {
            out += c;
        }
    }
    return out;
}

std::string decode(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Two characters must follow the percent sign; a cut-off or unknown code such as "%0" or
        // "%41" is kept as it stands.
        if (v[i] == '%' && i + 2 < v.size()) {
            const std::string_view code = v.substr(i + 1, 2);
            if (code == "25" || code == "0A" || code == "0D") {
                out += code == "25" ? '%' : code == "0A" ? '\n' : '\r';
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

void* read_open(ImGuiContext*, ImGuiSettingsHandler* h, const char* name) {
    // ImGui skips the lines of an entry for which this returns null; otherwise it hands the
    // pointer on to read_line.
    return std::strcmp(name, "settings") == 0 ? h->UserData : nullptr;
}

void read_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    static_cast<ImGuiHost*>(entry)->read_setting_line(line);
}

void write_all(ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
    static_cast<const ImGuiHost*>(h->UserData)->write_settings(*out);
}

}  // namespace

// The far end of the clock as deadline means that no frame has been requested.
ImGuiHost::ImGuiHost(std::function<void()> wake)
    : wake_(std::move(wake)),
      window_thread_(std::this_thread::get_id()),
      deadline_ns_(to_ns(Clock::time_point::max())) {}

void ImGuiHost::register_settings(bool has_storage) {
    has_storage_ = has_storage;
    ImGuiSettingsHandler h;
    h.TypeName = kEntryType;
    h.TypeHash = ImHashStr(kEntryType);
    h.ReadOpenFn = read_open;
    h.ReadLineFn = read_line;
    h.WriteAllFn = write_all;
    // The context keeps this raw pointer, so the host must outlive any loading or saving of the
    // ini.
    h.UserData = this;
    ImVector<ImGuiSettingsHandler>& handlers = ImGui::GetCurrentContext()->SettingsHandlers;
    // The window's layout is fixed, so the file keeps no window positions, only the App's
    // settings.
    const ImGuiID window_type = ImHashStr("Window");
    // Runs backwards so that erasing an element does not make the loop skip the one after it.
    for (int i = handlers.Size - 1; i >= 0; --i) {
        if (handlers[i].TypeHash == window_type) handlers.erase(handlers.Data + i);
    }
    handlers.push_back(h);
}

void ImGuiHost::write_settings(ImGuiTextBuffer& out) const {
    if (settings_.empty()) return;
    out.appendf("[%s][settings]\n", kEntryType);
    for (const auto& [key, value] : settings_) {
        const std::string line = key + "=" + encode(value) + "\n";
        // Appended as plain text, because percent signs in the value would be read as format codes
        // by appendf.
        out.append(line.c_str(), line.c_str() + line.size());
    }
    out.append("\n");
}

void ImGuiHost::read_setting_line(const char* line) {
    const std::string_view l(line);
    const auto eq = l.find('=');
    // Only the first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c"; a line
    // without a key is ignored.
    if (eq == std::string_view::npos || eq == 0) return;
    settings_[std::string(l.substr(0, eq))] = decode(l.substr(eq + 1));
}

std::optional<std::string> ImGuiHost::get_setting(std::string_view key) const {
    if (!has_storage_) return std::nullopt;
    const auto it = settings_.find(key);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

void ImGuiHost::set_setting(std::string_view key, std::string value) {
    if (has_storage_) settings_[std::string(key)] = std::move(value);
}

void ImGuiHost::request_repaint(std::chrono::milliseconds after) {
    const std::int64_t want = to_ns(Clock::now() + after);
    std::int64_t cur = deadline_ns_.load();
    // A failed exchange reloads cur, so the loop ends once this request is stored or another
    // thread has an earlier one. After a successful store cur still holds the old deadline, which
    // is why the test below wakes the window only when this call moved the deadline forward.
    while (want < cur && !deadline_ns_.compare_exchange_weak(cur, want)) {
    }
    // The window's own requests are read before it waits; only other threads wake it.
    if (want < cur && wake_ && std::this_thread::get_id() != window_thread_) wake_();
}

ImGuiHost::Clock::time_point ImGuiHost::take_repaint_deadline() {
    // Reading and resetting in one step keeps a request that arrives in between from being lost.
    const std::int64_t ns = deadline_ns_.exchange(to_ns(Clock::time_point::max()));
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

void ImGuiHost::setup_theme_styles() {
    dark_style_ = make_style(true);
    light_style_ = make_style(false);
    styles_ready_ = true;
}

std::optional<app::TextureRef> ImGuiHost::load_logo() {
    auto image = config::load_png_rgba(config::assets::logo_png());
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The rectangle can only be packed while the atlas is being built, so a late call gives no
    // logo.
    if (atlas->IsBuilt()) return std::nullopt;
    logo_rect_ = atlas->AddCustomRectRegular(static_cast<int>(image->width),
                                             static_cast<int>(image->height));
    if (logo_rect_ < 0) return std::nullopt;
    logo_width_ = image->width;
    logo_height_ = image->height;
    logo_pixels_ = std::move(image->pixels);
    // The id is the rectangle's index in the atlas, which logo_uv uses to find it again.
    return app::TextureRef{static_cast<std::uint64_t>(logo_rect_), logo_width_, logo_height_};
}

void ImGuiHost::finish_atlas() {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Builds the atlas if needed, which also gives the logo's rectangle its place. The copy below
    // must be done before the atlas is uploaded as a texture.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (logo_rect_ < 0 || pixels == nullptr) return;
    const ImFontAtlasCustomRect* r = ImGui::GetIO().Fonts->GetCustomRectByIndex(logo_rect_);
    if (r == nullptr || !r->IsPacked()) return;
    const std::size_t row = static_cast<std::size_t>(logo_width_) * 4;
    for (std::uint32_t y = 0; y < logo_height_; ++y) {
        // Byte offset of the row in the atlas: a rectangle at X 10, Y 5 in an atlas 2048 wide
        // starts at (5 * 2048 + 10) * 4 = 41000.
        const std::size_t dst =
            (static_cast<std::size_t>(r->Y + y) * static_cast<std::size_t>(w) + r->X) * 4;
        std::memcpy(pixels + dst, logo_pixels_.data() + y * row, row);
    }
    logo_pixels_.clear();
    logo_pixels_.shrink_to_fit();
}

bool ImGuiHost::logo_uv(const app::TextureRef& logo, ImVec2& uv0, ImVec2& uv1) const {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(static_cast<int>(logo.id));
    if (r == nullptr || !r->IsPacked()) return false;
    atlas->CalcCustomRectUV(r, &uv0, &uv1);
    return true;
}

void ImGuiHost::begin_frame(bool close_requested) {
    close_requested_ = close_requested;
    // A cancellation counts for one frame only, whereas close_asked_ stays set once requested.
    close_cancelled_ = false;
    const bool dark = dark_in_force();
    // Replaces the whole style, so a lasting change belongs in make_style.
    if (styles_ready_) ImGui::GetStyle() = dark ? dark_style_ : light_style_;
    set_current_theme(dark);
}

bool ImGuiHost::dark_in_force() const {
    // No portable way to ask the desktop for its preference: System draws dark.
    return theme_ != app::ThemeChoice::Light;
}

void ImGuiHost::set_clipboard(std::string_view text) {
    // The view may lack a terminating zero, so it is copied into a string first.
    ImGui::SetClipboardText(std::string(text).c_str());
}

std::uint64_t ImGuiHost::frame_number() const {
    return static_cast<std::uint64_t>(ImGui::GetFrameCount());
}

double ImGuiHost::input_time() const {
    return ImGui::GetTime();
}

std::optional<std::string> settings_file_path() {
    namespace fs = std::filesystem;
    std::optional<fs::path> base;
    // The first variable that is set and not empty decides; an empty one counts as unset.
    if (auto v = platform::env_var("APPDATA"); v && !v->empty()) {
        base = fs::path(*v);
    } else if (auto x = platform::env_var("XDG_CONFIG_HOME"); x && !x->empty()) {
        base = fs::path(*x);
    } else if (auto h = platform::env_var("HOME"); h && !h->empty()) {
        base = fs::path(*h) / ".config";
    }
    if (!base) return std::nullopt;
    const fs::path dir = *base / "vornek-flasher-configuration";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A directory that already exists is no error. If it cannot be created there is no path, and
    // start then runs the host without storage.
    if (ec) return std::nullopt;
    return (dir / "window.ini").string();
}

}  // namespace vornek::window
