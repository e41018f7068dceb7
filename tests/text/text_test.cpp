/*
 * Checks the text helpers against fixed byte strings: trimming, UTF-8 validation, lossy decoding
 * and ASCII case handling. Inputs are written as byte escapes so that malformed sequences can sit
 * beside valid ones.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace vornek {
namespace {

TEST(Text, TrimRemovesUnicodeSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" wifi ", "wifi"},
        {"\xC2\xA0name\xE3\x80\x80", "name"},   // no-break space, ideographic space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},     // zero-width space is not white space
        {" a b ", "a b"},
        {"\xFF ", "\xFF"},                      // invalid byte is kept as content
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, Utf8CheckAndLossyDecode) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // U+FFFD in UTF-8, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // The number of replacements is part of the contract. C0 can never start a sequence, so C0 AF
    // gives two; E2 82 is a valid beginning cut short, so it gives one. The length argument keeps
    // the text after the embedded NUL.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a" + r + "z"},
        {"\xC0\xAF", false, r + r},                  // overlong form
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xE2\x82", false, r},                      // truncated: one replacement
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(ascii_upper("vornek \xC3\xA9z"), "VORNEK \xC3\xA9Z");
    EXPECT_EQ(ascii_lower("WiFi"), "wifi");
    EXPECT_TRUE(iequals_ascii("SoftAP", "softap"));
    // A common prefix is not enough; the lengths must match too.
    EXPECT_FALSE(iequals_ascii("ap", "apx"));
}

}  // namespace
}  // namespace vornek
