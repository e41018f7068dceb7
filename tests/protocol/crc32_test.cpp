/*
 * Checks crc32 against published check values and against a slow bit-by-bit calculation, over many
 * slices of one patterned buffer.
 */
#include "protocol/crc32.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vornek {
namespace {

std::uint32_t crc_of(std::string_view s) {
    return crc32({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Reference calculation, lowest bit first. The register starts as all ones and is inverted at the
// end, so empty input gives 0.
std::uint32_t bitwise_crc(const std::vector<std::uint8_t>& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, MatchesBitwiseDefinitionForEveryLengthAndAlignment) {
    std::vector<std::uint8_t> data(67);
    // The cast keeps the low eight bits: index 7 gives 270, stored as 14.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t off = 0; off < 8; ++off)
        for (std::size_t len = 0; off + len <= data.size(); ++len) {
            std::vector<std::uint8_t> part(data.begin() + off, data.begin() + off + len);
            ASSERT_EQ(crc32(part), bitwise_crc(part)) << off << "+" << len;
        }
}

}  // namespace
}  // namespace vornek
