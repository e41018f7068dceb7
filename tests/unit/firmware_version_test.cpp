/*
 * Checks the two conversions between a packed 32-bit version number and its dotted text.
 * version_text prints the low three bytes in decimal, and parse_version reads such a text back or
 * returns nothing. The tables fix how lenient the parser is about blanks, leading v's, signs and
 * extra pieces.
 */
#include "unit/firmware_version.hpp"

#include <gtest/gtest.h>

namespace vornek {
namespace {

TEST(VersionText, ThreeLowBytesWithoutLeadingZeros) {
    struct Case {
        std::uint32_t packed;
        const char* text;
    };
    // In 0x010008 the bytes are 01, 00 and 08 from high to low, which gives 1.0.8.
    const Case cases[] = {
        {0x010008, "1.0.8"},   {0xFF010203, "1.2.3"},  // the top byte is not shown
        {0x00000000, "0.0.0"}, {0x00FFFFFF, "255.255.255"}, {0x000A0B0C, "10.11.12"},
    };
    for (const Case& c : cases) EXPECT_EQ(version_text(c.packed), c.text) << c.text;
}

TEST(ParseVersion, AcceptedTexts) {
    struct Case {
        std::string text;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {"v1.0.8", 0x010008},
        {"vv1.0.8", 0x010008},
        {" \t1.2.3\r\n", 0x010203},
        {"\xC2\xA0"
         "1.2.3\xE3\x80\x80",
         0x010203},               // Unicode blanks around it
        {"  v1.2.3 ", 0x010203},  // blanks go before the v's
        {"+1.2.3", 0x010203},
        {"1.+2.+3", 0x010203},
        {"001.002.003", 0x010203},
        {"1.2.3.4", 0x010203},
        {"1.2.3.", 0x010203},
        {"1.2.3.x", 0x010203},  // pieces after the third are not looked at
        {"255.255.255", 0x00FFFFFF},
        {"0.0.0", 0},
    };
    for (const Case& c : cases) {
        const auto got = parse_version(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.packed) << c.text;
        // The top byte stays zero, so a parsed version can be compared directly with another
        // packed one.
        EXPECT_EQ(*got >> 24, 0u) << c.text;
    }
}

TEST(ParseVersion, RefusedTexts) {
    // The text is split at dots and each of the first three pieces must be a whole number from 0
    // to 255. So "1.2." fails on its empty third piece and "1.2.3-beta" on the piece "3-beta",
    // though "1.2.3.x" is accepted.
    const std::string cases[] = {
        "",
        "   ",
        "1.2",
        "1",
        "1.2.",
        "1..3",
        ".1.2.3",
        "1.2.256",
        "256.0.0",
        "1.2.99999999999999999999",
        "1.2.4294967297",  // would wrap to 1 in 32 bits
        "1.-2.3",
        "-1.2.3",
        "++1.2.3",
        "+.2.3",
        "V1.2.3",
        "v 1.2.3",
        "1. 2.3",
        "1 .2.3",
        "1.2.3-beta",
        "1.2.3 beta",
        "0x1.2.3",
        "\xEF\xBC\x91.2.3",  // a full-width digit one
        "1,2,3",
    };
    for (const std::string& text : cases) EXPECT_FALSE(parse_version(text).has_value()) << text;
}

TEST(ParseVersion, RoundTripsWithVersionText) {
    // Only values up to 0xFFFFFF can come back unchanged, since the text drops the top byte.
    // 0x800001 becomes 128.0.1.
    for (std::uint32_t packed : {0x000000u, 0x010008u, 0x0A0B0Cu, 0xFFFFFFu, 0x800001u}) {
        EXPECT_EQ(parse_version(version_text(packed)), packed);
    }
}

}  // namespace
}  // namespace vornek
