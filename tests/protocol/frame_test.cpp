/*
 * Checks the frame encoder byte by byte, then feeds its output to FrameDecoder whole, cut up,
 * damaged or mixed with noise. The decoder keeps unfinished input between pushes, so these tests
 * look at its counters and buffer size as well as at the returned frames. After a rejected frame
 * start it moves on by a single byte, which is how it finds a good frame behind or even inside a
 * bad one.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/bytes.hpp"
#include "protocol/crc32.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek {
namespace {

// Unwraps the encoder's result, so the payload must be within the 65536-byte limit.
Bytes frame_bytes(FrameKind kind, std::uint16_t seq, std::uint8_t ch, std::uint8_t cmd,
                  const Bytes& payload) {
    return encode_frame(kind, seq, ch, cmd, payload).value();
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(EncodeFrame, LayoutAndSizeLimits) {
    const Bytes f = frame_bytes(FrameKind::Request, 0x1234, 5, 0x20, {0xAA, 0xBB});
    // The 12-byte header is the magic, version, kind, sequence, channel, command and payload
    // length. Multi-byte numbers are little-endian: sequence 0x1234 is stored as 34 12.
    const Bytes head{'V', 'K', 1, 1, 0x34, 0x12, 5, 0x20, 2, 0, 0, 0, 0xAA, 0xBB};
    ASSERT_EQ(f.size(), 18u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    // The checksum covers all that comes before it, magic included: 12 header bytes plus 2 of
    // payload are 14, and its own 4 bytes make 18.
    EXPECT_EQ(get_u32(f.data() + 14), crc32(std::span(f).first(14)));

    EXPECT_EQ(frame_bytes(FrameKind::Request, 1, 0, 0, {}).size(), 16u);
    // The largest payload adds the same 16 bytes as an empty one, 65536 + 16 = 65552; one byte
    // more is refused.
    EXPECT_EQ(frame_bytes(FrameKind::Request, 1, 0, 0, Bytes(65536)).size(), 65552u);
    EXPECT_FALSE(encode_frame(FrameKind::Request, 1, 0, 0, Bytes(65537)).has_value());
}

TEST(FrameDecoder, ByteByByteGivesTheFrameOnceOnTheLastByte) {
    const Bytes f = frame_bytes(FrameKind::Reply, 7, 2, 0x10, {0, 0, 0, 0, 3});
    FrameDecoder d;
    // The bound i + 1 < size leaves out the last byte, so no push in this loop may return a frame.
    for (std::size_t i = 0; i + 1 < f.size(); ++i) ASSERT_TRUE(d.push({&f[i], 1}).empty());
    const auto out = d.push({&f.back(), 1});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FrameKind::Reply);
    EXPECT_EQ(out[0].seq, 7);
    EXPECT_EQ(out[0].channel, 2);
    EXPECT_EQ(out[0].cmd, 0x10);
    EXPECT_EQ(out[0].length, 5u);
    EXPECT_EQ(out[0].payload, (Bytes{0, 0, 0, 0, 3}));
    EXPECT_EQ(d.frames_ok(), 1u);
    EXPECT_EQ(d.bytes_skipped(), 0u);
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(FrameDecoder, TwoFramesInOnePushComeBackInOrder) {
    FrameDecoder d;
    const auto out = d.push(cat({frame_bytes(FrameKind::Event, 1, 1, 0xE0, {1}),
                                 frame_bytes(FrameKind::Reply, 2, 0, 0, {0, 0, 0, 0})}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].seq, 1);
    EXPECT_EQ(out[1].seq, 2);
}

TEST(FrameDecoder, GarbageKeepsOnlyItsLastByteSoASplitMagicIsFound) {
    FrameDecoder d;
    // The trailing 'V' could be the first half of the magic, so it stays buffered while the four
    // bytes before it are dropped.
    EXPECT_TRUE(d.push(Bytes{1, 2, 3, 'x', 'V'}).empty());
    EXPECT_EQ(d.bytes_skipped(), 4u);
    EXPECT_EQ(d.buffered(), 1u);
    const Bytes f = frame_bytes(FrameKind::Reply, 9, 0, 1, {0, 0, 0, 0});
    // The frame goes in without its own 'V' and completes with the buffered one, so the skip count
    // stays at 4.
    const auto out = d.push(std::span(f).subspan(1));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seq, 9);
    EXPECT_EQ(d.bytes_skipped(), 4u);
}

TEST(FrameDecoder, OneGarbageByteBeforeAFrame) {
    FrameDecoder d;
    const auto out = d.push(cat({Bytes{0x55}, frame_bytes(FrameKind::Reply, 3, 0, 0, {})}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(d.bytes_skipped(), 1u);
}

TEST(FrameDecoder, RejectedHeadersSkipOneByteAndCountByReason) {
    // This frame is 20 bytes long: header 0 to 11, payload 12 to 15, checksum 16 to 19. The
    // offsets in the cases below refer to it.
    const Bytes good = frame_bytes(FrameKind::Reply, 4, 0, 0, {0, 0, 0, 0});
    struct Change {
        std::size_t offset;
        std::uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        std::uint64_t bad_versions;
        std::uint64_t crc_errors;
    };
    // Byte 9 = 0x03 announces 772 payload bytes that never come: header checks run before
    // the whole-frame wait, and the version check before the kind check.
    const Case cases[] = {
        {"version 2", {{2, 2}}, 1, 0},
        {"kind 0", {{3, 0}}, 0, 0},
        {"kind 4", {{3, 4}}, 0, 0},
        {"payload byte", {{13, 0x7F}}, 0, 1},
        {"crc byte", {{17, 0x00}}, 0, 1},
        {"version 2 and kind 0", {{2, 2}, {3, 0}}, 1, 0},
        {"version 2, long", {{2, 2}, {9, 3}}, 1, 0},
        {"kind 0, long", {{3, 0}, {9, 3}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        for (const Change& ch : c.changes) bad[ch.offset] = ch.value;
        FrameDecoder d;
        const auto out = d.push(cat({bad, good}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].seq, 4);
        EXPECT_EQ(d.bad_versions(), c.bad_versions);
        EXPECT_EQ(d.crc_errors(), c.crc_errors);
        // The whole bad frame is skipped, but one byte at a time, and the good frame behind it is
        // left intact. A bad kind shows up only in this count, since it raises neither of the
        // other two counters.
        EXPECT_EQ(d.bytes_skipped(), bad.size());
    }
}

TEST(FrameDecoder, LengthAbove65536IsSkippedWithoutWaiting) {
    // Only a 12-byte header, valid apart from its length. Waiting for 65537 payload bytes would
    // hold back the good frame that follows.
    Bytes bad{'V', 'K', 1, 2, 0, 0, 0, 0};
    put_u32(bad, 65537);
    FrameDecoder d;
    const auto out = d.push(cat({bad, frame_bytes(FrameKind::Reply, 5, 0, 0, {})}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(d.bytes_skipped(), bad.size());
    EXPECT_EQ(d.bad_versions() + d.crc_errors(), 0u);
}

TEST(FrameDecoder, CorruptFrameWithAValidFrameInsideItsPayload) {
    // The checksum failure drops only the first byte of the outer frame. The search then goes on
    // through its payload and meets the inner frame, which is valid by itself.
    const Bytes inner = frame_bytes(FrameKind::Event, 0x42, 3, 0xE0, {1, 2, 3});
    Bytes outer = frame_bytes(FrameKind::Event, 1, 1, 0xE0, inner);
    outer.back() ^= 0xFF;  // break the outer CRC
    FrameDecoder d;
    const auto out = d.push(outer);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seq, 0x42);
    EXPECT_EQ(d.crc_errors(), 1u);
}

TEST(FrameDecoder, LargestFrameWaitsForItsLastByte) {
    // The payload is filled with 0x56, the letter 'V', so it is full of possible first magic
    // bytes. None of them may disturb a frame that is still being collected.
    const Bytes f = frame_bytes(FrameKind::Event, 1, 1, 0xE0, Bytes(65536, 0x56));
    FrameDecoder d;
    EXPECT_TRUE(d.push(std::span(f).first(f.size() - 1)).empty());
    const auto out = d.push(std::span(f).last(1));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 65536u);
}

TEST(FrameDecoder, ResetDropsHalfAFrameAndKeepsCounters) {
    const Bytes f = frame_bytes(FrameKind::Reply, 6, 0, 0, {0, 0, 0, 0, 9, 9, 9, 9});
    FrameDecoder d;
    EXPECT_EQ(d.push(f).size(), 1u);
    d.push(Bytes{0x00, 0x01});
    // Ten bytes are less than a header, so they stay pending until the reset discards them.
    EXPECT_TRUE(d.push(std::span(f).first(10)).empty());
    const std::uint64_t skipped = d.bytes_skipped();
    d.reset();
    EXPECT_EQ(d.buffered(), 0u);
    EXPECT_EQ(d.bytes_skipped(), skipped);
    EXPECT_EQ(d.frames_ok(), 1u);
    // The rest of the frame has lost its start and counts as garbage, which is why the skip
    // counter grows while the frame counter stands still.
    EXPECT_TRUE(d.push(std::span(f).subspan(10)).empty());
    EXPECT_GT(d.bytes_skipped(), skipped);
    EXPECT_EQ(d.frames_ok(), 1u);
    // The decoder is in sync again for the next whole frame.
    EXPECT_EQ(d.push(f).size(), 1u);
}

// Frames mixed with noise, delivered in random cuts, come out whole and in order; the
// buffer never holds more than one pending frame plus the latest push.
TEST(FrameDecoder, RandomStreamOfFramesAndNoiseCutAtRandomPoints) {
    // The fixed seed repeats the same stream on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    Bytes stream;
    std::vector<std::uint16_t> sent;
    for (std::uint16_t i = 1; i <= 400; ++i) {
        const std::size_t noise = rng() % 20;
        for (std::size_t k = 0; k < noise; ++k) {
            // Noise never contains 'V', so it cannot forge a frame start.
            std::uint8_t b = static_cast<std::uint8_t>(rng());
            stream.push_back(b == 'V' ? 0 : b);
        }
        Bytes payload(rng() % 300);
        // Payload bytes may well contain the magic. That does no harm, because an intact frame is
        // taken whole and its payload is not searched.
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        const Bytes f = frame_bytes(FrameKind::Event, i, 1, 0xE0, payload);
        stream.insert(stream.end(), f.begin(), f.end());
        sent.push_back(i);
    }
    FrameDecoder d;
    std::vector<std::uint16_t> got;
    for (std::size_t pos = 0; pos < stream.size();) {
        // Cuts are 1 to 700 bytes long and shortened at the end of the stream, so one push may
        // hold part of a frame or several.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 700, stream.size() - pos);
        for (const Frame& f : d.push({stream.data() + pos, n})) got.push_back(f.seq);
        pos += n;
        // The largest payload is 299 bytes, so 300 + 16 bounds one pending frame and 700 the
        // latest push.
        ASSERT_LE(d.buffered(), 300u + 16u + 700u);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(d.crc_errors(), 0u);
}

}  // namespace
}  // namespace vornek
