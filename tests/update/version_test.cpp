/*
 * Checks through tables of inputs that the loose version parser accepts malformed text, reading
 * each unusable part as zero, and that is_newer compares the parsed numbers strictly.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace vornek::update {
namespace {

TEST(LooseVersion, ReadsEachPartOnItsOwn) {
    struct Case {
        const char* text;
        LooseVersion want;
    };
    // One bad part leaves its neighbours alone: 4294967296 does not fit 32 bits and reads as 0,
    // while the 1 after it stays. Only lowercase v is stripped, so V2 reads as 0.
    const Case cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"  vv2.0.1\n", {2, 0, 1}},
        {"V2.0.1", {0, 0, 1}},
        {"+1.+2.3", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"4294967296.1", {0, 1, 0}},
        {"4294967295.0.0", {4294967295u, 0, 0}},
        {"1.2", {1, 2, 0}},
        {"1..3", {1, 0, 3}},
        {"1.2.3.9", {1, 2, 3}},
        {"1.2.3-beta", {1, 2, 0}},
        {"-1.2.3", {0, 2, 3}},
        {"+.-.++1", {0, 0, 0}},
        {"1 .2.3", {0, 2, 3}},
        {"\xE2\x80\x83v1.4\xC2\xA0", {1, 4, 0}},  // Unicode spaces trimmed
    };
    for (const Case& c : cases) {
        const LooseVersion v = parse_version_loose(c.text);
        EXPECT_EQ(v, c.want) << '"' << c.text << "\" gave " << v.major << '.' << v.minor << '.'
                             << v.patch;
    }
}

TEST(LooseVersion, IsNewerComparesNumbersPartByPart) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // 1.10.0 beats 1.9.9 because 10 and 9 compare as numbers; 1.2.3-beta reads as 1.2.0 and so is
    // not newer than it.
    const Case cases[] = {
        {"v1.2", "1.1.9", true},     {"1.10.0", "1.9.9", true},      {"1.1.5", "1.1.5", false},
        {"1.2.3.9", "1.2.3", false}, {"1.2.3-beta", "1.2.0", false}, {"1.1.4", "1.1.5", false},
        {"2.0.0", "1.99.99", true},  {"1.1.6", "1.1.5", true},       {"", "0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}

}  // namespace
}  // namespace vornek::update
