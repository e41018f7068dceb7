/*
 * Checks SHA-256 hex output against published vectors and the comparison of two hex digests. Both
 * are plain functions of their input, so the tests need no set-up.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/download.hpp"

namespace vornek::update {
namespace {

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The 56-byte input leaves no room for the padding and length in its 64-byte block, so a second
// block is needed; the million letters run through many blocks.
TEST(Sha256, MatchesTheStandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(bytes_of(c.input)), c.digest);
}

// Length counts: a trailing space or newline is a mismatch and is not trimmed. Two empty strings
// do match.
TEST(Sha256, HexMatchesIgnoresOnlyLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    const Case cases[] = {
        {"ab12ef", "AB12EF", true},    {"ab12ef", "ab12ef", true},  {"ab12ef", "ab12ef ", false},
        {"ab12ef", "ab12e", false},    {"ab12ef", "ab12eg", false}, {"", "", true},
        {"ab12ef", "ab12ef\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_matches(c.a, c.b), c.match) << c.a << '|' << c.b;
}

}  // namespace
}  // namespace vornek::update
