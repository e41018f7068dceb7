// The OTA transfer against the simulated unit: payload bytes, chunking, progress, the
// unit's refusals with their hints, and the activation of each processor.

#include "device_update/ota_transfer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "protocol/codes.hpp"
#include "protocol/crc32.hpp"
#include "tests/device_update/fake_unit.hpp"
#include "tests/unit/scripted_transport.hpp"

namespace vornek {
namespace {

using sim::Response;
using test::FakeUnit;

// Gives 3, 10, 17 and so on, repeating after 256 bytes. Full 512-byte chunks therefore carry equal
// bytes, and their offset words tell them apart.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

// Opens a device on the fake unit and collects the events of its transfers. unit_ is declared
// before device_, so the device is destroyed first, while the pseudo-terminal it talks to still
// exists.
class OtaTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        // COM7 is the model's default port name; the fake opener refuses others. Some tests
        // compare the whole command log, so opening must leave no request in it.
        auto opened = open_unit("COM7", unit_.env());
        ASSERT_TRUE(opened.ok()) << opened.error();
        device_.emplace(std::move(opened).value());
    }

    // events_ grows across calls, so a test that sends more than once has to clear it in between.
    Status send(const Bytes& image, OtaTarget target, bool encrypted, std::uint32_t plain = 0) {
        return send_ota_image(*device_, image, target, encrypted, plain,
                              [this](UpdateEvent e) { events_.push_back(e); });
    }

    std::vector<std::string> details() const {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.kind == UpdateEvent::Kind::Detail) out.push_back(e.text);
        }
        return out;
    }
    std::vector<float> fractions() const {
        std::vector<float> out;
        for (const auto& e : events_) {
            if (e.kind == UpdateEvent::Kind::Fraction) out.push_back(e.fraction);
        }
        return out;
    }

    FakeUnit unit_;
    std::optional<Device> device_;
    std::vector<UpdateEvent> events_;
};

TEST_F(OtaTransfer, PlainImageGoesOutIn512ByteChunks) {
    // 1025 is 2 * 512 + 1, which forces a last chunk of a single byte.
    const Bytes image = pattern(1025);
    ASSERT_TRUE(send(image, OtaTarget::Esp, false).ok());

    const std::uint32_t crc = crc32(image);
    const auto begin = unit_.sent(cmd::OTA_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    // A plain image announces itself with four words: target, length, CRC and a zero.
    EXPECT_EQ(begin[0].payload, u32s({0, 1025, crc, 0}));
    EXPECT_EQ(begin[0].channel, 0);

    const auto data = unit_.sent(cmd::OTA_DATA);
    ASSERT_EQ(data.size(), 3u);
    const std::size_t offsets[] = {0, 512, 1024};
    const std::size_t sizes[] = {512, 512, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(data[i].payload.size(), 4 + sizes[i]);
        EXPECT_EQ(get_u32(data[i].payload.data()), offsets[i]);
        EXPECT_TRUE(std::equal(data[i].payload.begin() + 4, data[i].payload.end(),
                               image.begin() + static_cast<std::ptrdiff_t>(offsets[i])));
    }
    EXPECT_EQ(unit_.commands(),
              (std::vector<std::uint8_t>{cmd::OTA_BEGIN, cmd::OTA_DATA, cmd::OTA_DATA,
                                         cmd::OTA_DATA, cmd::OTA_END, cmd::OTA_ACTIVATE}));
    EXPECT_TRUE(unit_.sent(cmd::OTA_END)[0].payload.empty());
    EXPECT_TRUE(unit_.sent(cmd::OTA_ACTIVATE)[0].payload.empty());

    const auto f = fractions();
    ASSERT_EQ(f.size(), 4u);
    // The data phase fills the bar up to 0.9 in proportion to the bytes sent: 0.9 * 512 / 1025 is
    // 0.4496 and 0.9 * 1024 / 1025 is 0.8991. The third chunk reaches 0.9, and the closing event
    // is 1.0.
    EXPECT_NEAR(f[0], 0.4496f, 1e-4);
    EXPECT_NEAR(f[1], 0.8991f, 1e-4);
    EXPECT_FLOAT_EQ(f[2], 0.9f);
    EXPECT_FLOAT_EQ(f[3], 1.0f);
    EXPECT_EQ(details(), (std::vector<std::string>{fmt::format("1025 bytes, CRC {:08X}", crc),
                                                   "staged and verified on the device",
                                                   "OTA_ACTIVATE acknowledged, rebooting"}));
}

TEST_F(OtaTransfer, CrcInBeginAndDetailIsTheImagesIeeeCrc) {
    const std::string text = "123456789";
    ASSERT_TRUE(send(Bytes(text.begin(), text.end()), OtaTarget::Esp, false).ok());
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits. It pins the algorithm
    // itself, whereas the other tests take their expected value from the same crc32() function.
    EXPECT_EQ(unit_.sent(cmd::OTA_BEGIN)[0].payload, u32s({0, 9, 0xCBF43926, 0}));
    EXPECT_EQ(details().at(0), "9 bytes, CRC CBF43926");
}

TEST_F(OtaTransfer, EncryptedStm32ImageAnnouncesPlainSizeAndWaitsForTheWrite) {
    const Bytes image = pattern(1300);
    ASSERT_TRUE(send(image, OtaTarget::Stm32, true, 788).ok());

    // Encryption adds two words to BEGIN, the flag 1 and the plain size 788. That makes 24 bytes,
    // the length from which the fake unit reads the flag.
    EXPECT_EQ(unit_.sent(cmd::OTA_BEGIN)[0].payload, u32s({1, 1300, crc32(image), 0, 1, 788}));
    // The fake joins the chunks of 512, 512 and 276 bytes in arrival order, so equality covers
    // both their content and their sequence.
    EXPECT_EQ(unit_.model().staged, image);
    EXPECT_EQ(details(), (std::vector<std::string>{
                             fmt::format("1300 bytes, CRC {:08X} (encrypted)", crc32(image)),
                             "staged and verified on the device",
                             "erasing and writing the STM32 application"}));
    EXPECT_FLOAT_EQ(fractions().back(), 1.0f);
}

TEST_F(OtaTransfer, EmptyImageSendsNoData) {
    ASSERT_TRUE(send({}, OtaTarget::Esp, false).ok());
    // The CRC-32 of no bytes is 0, so length and checksum are both zero. With no chunk to send,
    // END follows BEGIN directly.
    EXPECT_EQ(unit_.sent(cmd::OTA_BEGIN)[0].payload, u32s({0, 0, 0, 0}));
    EXPECT_EQ(unit_.commands(),
              (std::vector<std::uint8_t>{cmd::OTA_BEGIN, cmd::OTA_END, cmd::OTA_ACTIVATE}));
}

TEST_F(OtaTransfer, EspActivationWithoutAnswerIsTheReboot) {
    // Without an answer the transfer still succeeds for this target, since the processor may go
    // down before it can reply. The detail text then says "sent" and not "acknowledged".
    unit_.sim().silence(cmd::OTA_ACTIVATE);
    ASSERT_TRUE(send(pattern(10), OtaTarget::Esp, true, 0).ok());
    EXPECT_EQ(details().back(), "OTA_ACTIVATE sent, rebooting");
    EXPECT_FLOAT_EQ(fractions().back(), 1.0f);
}

TEST_F(OtaTransfer, RefusalsStopTheTransferWithTheirHints) {
    struct Case {
        std::uint8_t cmd;
        std::uint8_t status;
        bool encrypted;
        OtaTarget target;
        std::string text;
    };
    const std::string busy =
        "OTA_BEGIN: device refused: device in use - an earlier update is still open on the "
        "device; wait 30 s or power-cycle it";
    // The hint depends on command and status, and for some also on encryption: 0x01 at BEGIN and
    // 0x07 at END get one only for an encrypted image, while 0x0E at BEGIN gets it either way. A
    // refused activation is an error for both targets, unlike a missing answer.
    const Case cases[] = {
        {cmd::OTA_BEGIN, 0x0E, false, OtaTarget::Esp, busy},
        {cmd::OTA_BEGIN, 0x0E, true, OtaTarget::Stm32, busy},
        {cmd::OTA_BEGIN, 0x01, true, OtaTarget::Esp,
         "OTA_BEGIN: device refused: not supported - this unit cannot decrypt updates (needs "
         "ESP >= 1.1.0 built with the product key)"},
        {cmd::OTA_BEGIN, 0x01, false, OtaTarget::Esp, "OTA_BEGIN: device refused: not supported"},
        {cmd::OTA_BEGIN, 0x83, true, OtaTarget::Esp, "OTA_BEGIN: device refused: too large"},
        {cmd::OTA_END, 0x0A, false, OtaTarget::Esp,
         "OTA_END: device refused: invalid message - the image's shape was refused (a combined "
         "image handed to a FIELD update?)"},
        {cmd::OTA_END, 0x07, true, OtaTarget::Stm32,
         "OTA_END: device refused: failed - the encrypted image failed authentication (wrong "
         "product key, or a corrupted blob)"},
        {cmd::OTA_END, 0x07, false, OtaTarget::Esp, "OTA_END: device refused: failed"},
        {cmd::OTA_END, 0x81, true, OtaTarget::Esp, "OTA_END: device refused: status 0x81"},
        {cmd::OTA_ACTIVATE, 0x07, true, OtaTarget::Esp, "OTA_ACTIVATE: device refused: failed"},
        {cmd::OTA_ACTIVATE, 0x09, true, OtaTarget::Stm32, "OTA_ACTIVATE: device refused: timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases share one unit and one device, so the log is emptied first; otherwise back()
        // and the events could belong to an earlier case.
        unit_.sim().clear_requests();
        // Takes the place of the handler's answer for this command, so the commands before it
        // still succeed and the transfer gets as far as c.cmd.
        unit_.sim().push(c.cmd, Response::status(c.status));
        events_.clear();
        auto sent = send(pattern(600), c.target, c.encrypted, 88);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), c.text);
        EXPECT_EQ(unit_.commands().back(), c.cmd);  // nothing after the refusal
    }
}

TEST_F(OtaTransfer, FailedChunkNamesItsOffset) {
    unit_.sim().push(cmd::OTA_DATA, Response::ok());
    unit_.sim().push(cmd::OTA_DATA, Response::ok());
    // The third chunk starts at 2 * 512 = 1024, the 0x400 in the message. 2000 bytes need four
    // chunks, so a count of three shows that the sender neither retries nor goes on.
    unit_.sim().push(cmd::OTA_DATA, Response::status(0x80));
    auto sent = send(pattern(2000), OtaTarget::Esp, false);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "OTA_DATA at 0x400: device refused: bad CRC");
    EXPECT_EQ(unit_.sent(cmd::OTA_DATA).size(), 3u);
    EXPECT_TRUE(unit_.sent(cmd::OTA_END).empty());
    // A fraction is reported for an accepted chunk, so the refused one adds none.
    EXPECT_EQ(fractions().size(), 2u);
}

// A broken link is judged by its whole text: the hints look for words, not status codes,
// and on the ESP side any failure but a refusal is the unit going down for its reboot.
TEST(OtaTransferLink, BrokenLinkAtEachCommand) {
    using test::Answer;
    struct Case {
        const char* what;
        // The 100-byte image fits one chunk, so the requests are BEGIN, DATA, END and ACTIVATE,
        // and the values 0 to 3 break them in that order.
        std::size_t ok_before;  // answered requests before the broken one
        OtaTarget target;
        bool encrypted;
        const char* broken;
        const char* error;  // nullptr: success
    };
    // The link texts are chosen for the words they contain. "write failed" brings the
    // authentication hint at END when the image is encrypted and none when it is plain; "ioctl not
    // supported" does the same with the decryption hint at BEGIN.
    const Case cases[] = {
        {"OTA_END, encrypted", 2, OtaTarget::Esp, true, "write failed",
         "OTA_END: link: write failed - the encrypted image failed authentication (wrong "
         "product key, or a corrupted blob)"},
        {"OTA_END, plain", 2, OtaTarget::Esp, false, "write failed", "OTA_END: link: write failed"},
        {"OTA_END, invalid message", 2, OtaTarget::Stm32, false, "invalid message from port",
         "OTA_END: link: invalid message from port - the image's shape was refused (a combined "
         "image handed to a FIELD update?)"},
        {"OTA_BEGIN, not supported", 0, OtaTarget::Esp, true, "ioctl not supported",
         "OTA_BEGIN: link: ioctl not supported - this unit cannot decrypt updates (needs ESP >= "
         "1.1.0 built with the product key)"},
        {"OTA_BEGIN, plain", 0, OtaTarget::Esp, false, "ioctl not supported",
         "OTA_BEGIN: link: ioctl not supported"},
        {"OTA_DATA", 1, OtaTarget::Esp, false, "port gone", "OTA_DATA at 0x0: link: port gone"},
        {"OTA_ACTIVATE, STM32", 3, OtaTarget::Stm32, true, "port gone",
         "OTA_ACTIVATE: link: port gone"},
        {"OTA_ACTIVATE, ESP side", 3, OtaTarget::Esp, true, "port gone", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared with the device's transport, so the test can still count the writes after the
        // transfer.
        auto script = std::make_shared<test::Script>();
        for (std::size_t i = 0; i < c.ok_before; ++i) script->answers.push_back(Answer::ok({}));
        script->answers.push_back(Answer::broken(c.broken));
        Device device = test::scripted_device(script);
        std::vector<UpdateEvent> events;

        auto sent = send_ota_image(device, pattern(100), c.target, c.encrypted, 0,
                                   [&](UpdateEvent e) { events.push_back(e); });
        // The broken request is itself recorded as a write, hence the + 1.
        EXPECT_EQ(script->writes.size(), c.ok_before + 1) << "nothing after the broken request";
        if (c.error) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error(), c.error);
        } else {
            ASSERT_TRUE(sent.ok()) << sent.error();
            // Guards the index below: size() is unsigned, so size() - 2 would wrap with fewer than
            // two events.
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[events.size() - 2],
                      UpdateEvent::detail("OTA_ACTIVATE sent, rebooting"));
            EXPECT_EQ(events.back(), UpdateEvent::progress(1.0f));
        }
    }
}

TEST(OtaLimits, Stm32ActivationTimeoutIsCappedAt32Bits) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint64_t length;
        std::uint32_t timeout;
    };
    // The timeout is 240000 ms plus 2 ms per byte, so 100000 bytes give 440000. A length of
    // 2147363647 gives 4294967294, and one byte more gives 4294967296, just past 32 bits, so the
    // cap applies. In the last row the sum would wrap even in 64 bits, to 239998, so the length
    // has to be limited before the multiplication.
    const Case cases[] = {
        {0, 240000},
        {100000, 440000},
        {2147363647, 4294967294u},
        {2147363648, max},
        {std::uint64_t{1} << 32, max},
        {std::numeric_limits<std::uint64_t>::max(), max},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stm32_activate_timeout_ms(c.length), c.timeout) << c.length;
    }
}

TEST(OtaLimits, ImagesBeyond32BitsAreRefusedBeforeAnyCommand) {
    // The function takes a bare length, so the limit is tested on both sides without allocating 4
    // GiB. The largest 32-bit value passes because BEGIN carries the length as one 32-bit word.
    auto fits = ota_image_size(std::numeric_limits<std::uint32_t>::max());
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(*fits, std::numeric_limits<std::uint32_t>::max());
    auto too_long = ota_image_size(std::uint64_t{1} << 32);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(),
              "the image is 4294967296 bytes long; the unit takes images of at most 4294967295 "
              "bytes");
}

}  // namespace
}  // namespace vornek
