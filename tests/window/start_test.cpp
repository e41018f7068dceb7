/*
 * Checks the decisions and conversions around program start: which mode the command line selects,
 * what the graphics error says, which adapter is chosen, how the embedded images decode and how
 * UTF-8 becomes UTF-16. The command line and adapter tests walk tables whose rows are printed on
 * failure, so a new case needs only a new row. Adapters are plain records made by hand, so no
 * graphics device is involved.
 */
#include <gtest/gtest.h>

#include <vector>

#include "main/window_adapter.hpp"
#include "main/window_assets.hpp"
#include "main/window_entry.hpp"
#include "main/window_png.hpp"
#include "platform/console.hpp"

namespace vornek::config {
namespace {

// An empty list means Window, so the arguments are passed without the program's own name. The flag
// must come first, match in case and be followed by exactly one argument; the other rows give
// Usage, with the port left empty.
TEST(StartCommandLine, ChoosesWindowConsoleModeOrUsage) {
    struct Case {
        std::vector<std::string> args;
        StartKind kind;
        std::string port;
    };
    const Case cases[] = {
        {{}, StartKind::Window, ""},
        {{"--plan", "COM3"}, StartKind::Plan, "COM3"},
        {{"--update-device", "COM7"}, StartKind::UpdateDevice, "COM7"},
        // Taken as typed: no case change, no check that it names a port.
        {{"--update-device", "com7 x"}, StartKind::UpdateDevice, "com7 x"},
        {{"--plan"}, StartKind::Usage, ""},
        {{"--plan", "COM3", "more"}, StartKind::Usage, ""},
        {{"--PLAN", "COM3"}, StartKind::Usage, ""},
        {{"COM3", "--plan"}, StartKind::Usage, ""},
        {{"--update-device="}, StartKind::Usage, ""},
    };
    for (const Case& c : cases) {
        const StartRequest r = parse_command_line(c.args);
        EXPECT_EQ(r.kind, c.kind) << testing::PrintToString(c.args);
        EXPECT_EQ(r.port, c.port) << testing::PrintToString(c.args);
    }
}

TEST(StartCommandLine, ErrorBoxTextKeepsTheEmptyLinesAroundTheError) {
    const std::string text = graphics_failure_text("vkCreateInstance failed (VkResult -9)");
    // rfind from position 0 yields 0 only if the text begins with this string, so the blank lines
    // on both sides of the error are compared too.
    EXPECT_EQ(text.rfind("VORNEK configuration could not start its graphics backend:\n\n"
                         "vkCreateInstance failed (VkResult -9)\n\nThis machine may have no",
                         0),
              0u);
    EXPECT_NE(text.find("run outside a bare VM/Remote Desktop session."), std::string::npos);
}

std::shared_ptr<const GraphicsAdapter> adapter(const char* name, AdapterType type, bool draws) {
    auto a = std::make_shared<GraphicsAdapter>();
    a->name = name;
    a->type = type;
    a->can_draw_to_surface = draws;
    return a;
}

// With a surface, adapters that cannot draw lose to any that can, whatever their type: a discrete
// one that cannot draw loses to a CPU that can. If none can draw, or no surface is given, type
// alone decides. Discrete beats integrated, virtual beats other, and other beats CPU; on a tie the
// earlier entry wins.
TEST(ChooseAdapter, RanksByTypeAmongThoseThatCanDraw) {
    using T = AdapterType;
    struct Case {
        const char* what;
        std::vector<std::pair<T, bool>> adapters;
        bool surface;
        int expected;  // index into adapters
    };
    const Case cases[] = {
        {"integrated then discrete", {{T::IntegratedGpu, true}, {T::DiscreteGpu, true}}, true, 1},
        {"two discrete: first wins", {{T::DiscreteGpu, true}, {T::DiscreteGpu, true}}, true, 0},
        {"discrete cannot draw", {{T::DiscreteGpu, false}, {T::IntegratedGpu, true}}, true, 1},
        {"only the CPU can draw", {{T::DiscreteGpu, false}, {T::Cpu, true}}, true, 1},
        {"none can draw: best of all", {{T::Cpu, false}, {T::VirtualGpu, false}}, true, 1},
        {"no surface ignores drawing", {{T::Cpu, true}, {T::DiscreteGpu, false}}, false, 1},
        {"full ranking", {{T::Cpu, true}, {T::Other, true}, {T::VirtualGpu, true}}, true, 2},
        {"other beats CPU", {{T::Cpu, true}, {T::Other, true}}, true, 1},
    };
    for (const Case& c : cases) {
        AdapterList list;
        for (const auto& [type, draws] : c.adapters) list.push_back(adapter(c.what, type, draws));
        auto chosen = choose_adapter(list, c.surface);
        // Stops at the first failing row, since the next line needs a value in `chosen`.
        ASSERT_TRUE(chosen.ok()) << c.what;
        // Compares pointers, because in the row with two discrete adapters both records have equal
        // contents.
        EXPECT_EQ(chosen->get(), list[static_cast<std::size_t>(c.expected)].get()) << c.what;
    }
}

// Only having no adapters is an error here; a list in which none can draw still yields one, as the
// table above shows.
TEST(ChooseAdapter, EmptyListFails) {
    auto chosen = choose_adapter({}, true);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error(), "no graphics adapter is available on this machine");
}

TEST(LoadPng, DecodesTheEmbeddedImagesAndRefusesOtherBytes) {
    const auto icon = load_png_rgba(assets::icon_png());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    // Four bytes per pixel, 262144 in all. This is an ASSERT because the next check reads index 3,
    // the alpha of the first pixel.
    ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
    // The corner is transparent, the middle of the letter opaque.
    EXPECT_EQ(icon->pixels[3], 0);
    const auto logo = load_png_rgba(assets::logo_png());
    ASSERT_TRUE(logo.has_value());
    // Compares the aspect ratio by cross-multiplying, which avoids rounding and accepts any scale
    // of 1352 by 166: 676 by 83 gives 112216 on both sides.
    EXPECT_EQ(logo->width * 166u, logo->height * 1352u);

    const auto png = assets::icon_png();
    // The first 100 bytes still hold the PNG signature, so this must fail for lack of data, while
    // the garbage lacks even the signature.
    const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 100);
    const std::vector<std::uint8_t> garbage(64, 0xAB);
    EXPECT_FALSE(load_png_rgba(truncated).has_value());
    EXPECT_FALSE(load_png_rgba(garbage).has_value());
    EXPECT_FALSE(load_png_rgba({}).has_value());
}

// The zero is part of the string, so its size is the number of units plus one: 1 for empty text, 7
// for "VORNEK". U+1F600 shows the pair arithmetic: less 0x10000 it is 0xF600, whose upper bits
// give 0xD800 + 0x3D and whose low ten bits give 0xDC00 + 0x200.
TEST(ToWideNul, EncodesUtf16WithOneTrailingZero) {
    EXPECT_EQ(platform::to_wide_nul(""), std::u16string(1, u'\0'));
    EXPECT_EQ(platform::to_wide_nul("VORNEK"), std::u16string(u"VORNEK") + u'\0');
    // Nine bytes become six units and the zero, since the two-byte and three-byte sequences each
    // turn into one unit.
    EXPECT_EQ(platform::to_wide_nul("caf\xc3\xa9 \xe2\x80\xa6"),
              std::u16string(u"caf\u00e9 \u2026") + u'\0');
    // Above U+FFFF: a surrogate pair.
    EXPECT_EQ(platform::to_wide_nul("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00, 0}));
    // Broken UTF-8 turns into the replacement character instead of stray units.
    EXPECT_EQ(platform::to_wide_nul("a\xff"), (std::u16string{u'a', 0xFFFD, 0}));
}

}  // namespace
}  // namespace vornek::config
