#include "main/window_fonts.hpp"

#include <array>

#include "main/window_assets.hpp"

namespace vornek::window {
namespace {

constexpr std::size_t kStyles = 9;
std::array<ImFont*, kStyles> g_fonts{};  // window thread only; set once at start

// Latin-1 plus the few symbols the window draws: bullet, ellipsis, warning sign, the
// replacement character.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2022, 0x2022, 0x2026,
                           0x2026, 0x26A0, 0x26A0, 0xFFFD, 0xFFFD, 0};

ImFont* add(std::span<const std::uint8_t> ttf, float size) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the bytes are the program's own static data
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    // The atlas only reads the data.
    void* data = const_cast<std::uint8_t*>(ttf.data());
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(ttf.size()), size,
                                                      &cfg, kRanges);
}

}  // namespace

void load_fonts() {
    const auto sans = config::assets::font_sans();
    const auto bold = config::assets::font_sans_bold();
    const auto mono = config::assets::font_mono();
    // Body first: the atlas's first font is the default one.
    g_fonts[static_cast<std::size_t>(TextStyle::Body)] = add(sans, 14.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::Heading)] = add(bold, 22.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::Small)] = add(sans, 12.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::SmallStrong)] = add(bold, 12.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::Strong)] = add(bold, 14.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::Title)] = add(bold, 12.0f);
    g_fonts[static_cast<std::size_t>(TextStyle::Header)] = add(sans, 12.5f);
    g_fonts[static_cast<std::size_t>(TextStyle::Mono)] = add(mono, 13.5f);
    g_fonts[static_cast<std::size_t>(TextStyle::MonoLog)] = add(mono, 12.5f);
    // Room for the brand logo beside the glyphs.
    ImGui::GetIO().Fonts->TexDesiredWidth = 2048;
}

ImFont* font_for(TextStyle style) {
    ImFont* f = g_fonts[static_cast<std::size_t>(style)];
    return f != nullptr ? f : ImGui::GetIO().Fonts->Fonts[0];
}

}  // namespace vornek::window
