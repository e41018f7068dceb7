#pragma once
// What the App needs from the GUI toolkit, kept behind an interface so the App state
// holds no toolkit type and is tested without a window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornek::app {

// The user's theme preference; the toolkit context holds it, not the App.
enum class ThemeChoice : std::uint8_t { Dark, Light, System };

// "Dark", "Light" or "System".
std::string_view theme_word(ThemeChoice choice);
// The exact word; anything else is nothing.
std::optional<ThemeChoice> parse_theme_word(std::string_view text);

// An uploaded toolkit texture, as an opaque id the window side understands.
struct TextureRef {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Implemented by the window with the toolkit; tests use a fake. Everything runs on the
// window's thread, except request_repaint, which must be safe from any thread for as long
// as a worker may hold the host (workers keep a shared handle on it).
class UiHost {
  public:
    virtual ~UiHost() = default;

    // Asks for a new frame at once (zero) or at the latest after the delay. Thread-safe.
    virtual void request_repaint(std::chrono::milliseconds after) = 0;

    // Start-up: the dark and light style setup, and the brand logo texture (nothing when
    // the embedded PNG does not decode).
    virtual void setup_theme_styles() = 0;
    virtual std::optional<TextureRef> load_logo() = 0;

    // The toolkit's persisted key/value text storage; absent when it keeps none.
    virtual bool has_storage() const = 0;
    virtual std::optional<std::string> get_setting(std::string_view key) const = 0;
    virtual void set_setting(std::string_view key, std::string value) = 0;

    virtual ThemeChoice theme() const = 0;
    virtual void set_theme(ThemeChoice choice) = 0;
    // Whether the dark colours are in force this frame (System resolved by the OS).
    virtual bool dark_in_force() const = 0;

    virtual void set_clipboard(std::string_view text) = 0;

    // Any counter that changes from one frame to the next.
    virtual std::uint64_t frame_number() const = 0;
    // The toolkit's input time in seconds.
    virtual double input_time() const = 0;

    // A close asked for in this frame's input (close button, the system); cancellable.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    // Closes the window as an ordinary close.
    virtual void request_close() = 0;
};

}  // namespace vornek::app
