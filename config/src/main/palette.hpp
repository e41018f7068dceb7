#pragma once
// The colours the cards draw with, and the style values of the two themes as plain data
// for the window to apply to the toolkit.

#include <cstdint>

namespace vornek::app {

// sRGB with alpha; premultiplied where a comment says so.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(std::uint32_t hex) {
    return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex), 255};
}

// Every channel, alpha included, times factor, rounded to the nearest integer.
Rgba scale_channels(Rgba c, float factor);

struct Palette {
    Rgba accent;
    Rgba green;
    Rgba amber;
    Rgba red;
    Rgba card_fill;
    Rgba border;
    Rgba value_fill;
    Rgba chip_fill;
    Rgba weak_text;
};

Palette palette_for(bool dark);

// The update-offer banner's translucent accent fill (premultiplied).
Rgba banner_fill(bool dark);

inline constexpr Rgba kPrimaryButtonFill = rgb(0xF06020);
inline constexpr Rgba kBrandBarFill = rgb(0x17181C);
inline constexpr Rgba kBrandWord = rgb(0xF06020);
inline constexpr Rgba kHeaderText = rgb(0x8E929C);

// The theme colours that differ from the toolkit's defaults.
struct ThemeColors {
    Rgba panel_fill;
    Rgba window_fill;
    Rgba extreme_bg;
    Rgba faint_bg;
    Rgba hyperlink;
    Rgba warn_text;
    Rgba error_text;
    Rgba selection_bg;
    Rgba noninteractive_outline;
    Rgba text;
    Rgba inactive_text;
    Rgba inactive_fill;
    Rgba hovered_fill;
    Rgba hovered_outline;  // premultiplied
    Rgba active_fill;
    Rgba active_outline;
};

ThemeColors theme_colors(bool dark);

// Sizes shared by both themes, in the toolkit's points.
struct ThemeSizes {
    float heading = 22.0f;
    float body = 14.0f;
    float button = 14.0f;
    float small = 12.0f;
    float monospace = 13.5f;
    float item_spacing_x = 8.0f;
    float item_spacing_y = 6.0f;
    float button_padding_x = 12.0f;
    float button_padding_y = 5.0f;
    float interact_min_height = 26.0f;
    float window_margin = 14.0f;
    float widget_rounding = 6.0f;
    float window_rounding = 10.0f;
};

}  // namespace vornek::app
