/*
 * Builds the colours of the dark and light themes from fixed values. palette_for takes some of its
 * colours from theme_colors and derives the weak text from the theme's text colour; banner_fill in
 * turn scales the palette's accent. The functions keep no state, so the result depends on the
 * arguments alone.
 */
#include "main/palette.hpp"

#include <cmath>

namespace vornek::app {
namespace {

// Rounds to the nearest integer. The factor has to stay between 0 and 1, since a larger one can
// push the value past 255, where the cast would wrap.
std::uint8_t scale(std::uint8_t v, float factor) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * factor));
}

}  // namespace

Rgba scale_channels(Rgba c, float factor) {
    return Rgba{scale(c.r, factor), scale(c.g, factor), scale(c.b, factor), scale(c.a, factor)};
}

ThemeColors theme_colors(bool dark) {
    // 0.7 opacity of the accent, premultiplied.
    const Rgba hovered_outline = scale_channels(rgb(0xF06020), 0.7f);
    if (dark) {
        return ThemeColors{rgb(0x141518), rgb(0x1D1E23),   rgb(0x0E0F12), rgb(0x22242A),
                           rgb(0xF06020), rgb(0xF2B135),   rgb(0xFF6B6B), rgb(0xF06020),
                           rgb(0x2E3038), rgb(0xD4D6DC),   rgb(0xE4E6EA), rgb(0x2B2D35),
                           rgb(0x363943), hovered_outline, rgb(0x404450), rgb(0xF06020)};
    }
    return ThemeColors{rgb(0xF2F1EE), rgb(0xFFFFFF),   rgb(0xF1F0EC), rgb(0xECEAE6),
                       rgb(0xC94A12), rgb(0xB26B00),   rgb(0xC82E2E), rgb(0xF06020),
                       rgb(0xDCDAD4), rgb(0x26282E),   rgb(0x1A1C21), rgb(0xE8E6E1),
                       rgb(0xDDDAD3), hovered_outline, rgb(0xD0CCC4), rgb(0xF06020)};
}

Palette palette_for(bool dark) {
    const ThemeColors theme = theme_colors(dark);
    const Rgba weak = scale_channels(theme.text, 0.6f);
    if (dark) {
        return Palette{rgb(0xF06020),    rgb(0x4EC98A),     rgb(0xF2B135),
                       rgb(0xFF6B6B),    theme.window_fill, theme.noninteractive_outline,
                       theme.extreme_bg, rgb(0x2B2D35),     weak};
    }
    return Palette{rgb(0xC94A12), rgb(0x1E8E5A),     rgb(0xB26B00),
                   rgb(0xC82E2E), theme.window_fill, theme.noninteractive_outline,
                   rgb(0xF6F5F2), rgb(0xEAE8E3),     weak};
}

Rgba banner_fill(bool dark) {
    // Alpha shrinks along with the colour: in the dark theme 0xF06020 at 0.16 becomes 38, 15, 5
    // with alpha 41.
    return scale_channels(palette_for(dark).accent, dark ? 0.16f : 0.08f);
}

}  // namespace vornek::app
