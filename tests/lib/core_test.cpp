// The pieces behind the exports: last-error slot, fault boundary, status mapping and the
// registry, used directly.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "device/device.hpp"
#include "lib/boundary.hpp"
#include "lib/last_error.hpp"
#include "lib/link_status.hpp"
#include "lib/registry.hpp"
#include "protocol/codes.hpp"
#include "tcp/tcp_link.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::lib {
namespace {

using namespace std::chrono_literals;
using sim::Response;

// Calls the library's internals in-process, without going through the exported functions. The text
// tests set the calling thread's last-error slot and read it back, so each one first puts the slot
// into a known state. The registry and request tests register a real device object over loopback
// TCP, call the free functions with the resulting ids, and then look at the requests the simulated
// unit recorded. The registry is shared by the whole process, so these tests compare ids relative
// to each other and close the devices they registered.
TEST(LastError, FixedSlotCutsAt79Bytes) {
    set_last_error(std::string(200, 'a'));
    EXPECT_EQ(last_error_text(), std::string(79, 'a'));
    // The formatted text would be 106 bytes, 100 letters plus " and 7". The cut falls inside the
    // letters, so the tail with the number is lost.
    set_last_errorf("{} and {}", std::string(100, 'b'), 7);
    EXPECT_EQ(last_error_text(), std::string(79, 'b'));
    // 80 bytes are the 79 of text plus the terminating NUL, which the std::string built from the
    // array below depends on.
    char out[80];
    copy_last_error(out);
    EXPECT_EQ(std::string(out), std::string(79, 'b'));

    // An empty text counts as an empty slot, so "first" is stored here, while "second" finds the
    // slot taken and changes nothing.
    set_last_error("");
    EXPECT_TRUE(last_error_empty());
    set_last_error_if_empty("first");
    set_last_error_if_empty("second");
    EXPECT_EQ(last_error_text(), "first");
}

// The new thread has to see an empty slot although the main thread has already set one, and its
// own text must not come back. The join makes it valid to read seen afterwards.
TEST(LastError, SlotsArePerThread) {
    set_last_error("main");
    std::string seen;
    std::thread([&] {
        seen = last_error_text();
        set_last_error("other");
    }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(last_error_text(), "main");
}

TEST(Boundary, FaultGivesFailedAndInternalError) {
    set_last_error("before");
    // The explicit return type is needed: a lambda that only throws would be deduced as returning
    // void and could not yield a status.
    EXPECT_EQ(guarded([]() -> unsigned long { throw std::runtime_error("x"); }), ERR_FAILED);
    EXPECT_EQ(last_error_text(), "internal error");

    set_last_error("kept");
    // The silent form turns the exception into the same status but leaves the caller's text alone.
    EXPECT_EQ(guarded_silent([]() -> unsigned long { throw std::bad_alloc(); }), ERR_FAILED);
    EXPECT_EQ(last_error_text(), "kept");
    // Without an exception the status passes through unchanged, and a failing status alone does
    // not touch the text.
    EXPECT_EQ(guarded([] { return ERR_TIMEOUT; }), ERR_TIMEOUT);
    EXPECT_EQ(last_error_text(), "kept");
}

// Where unsigned long has 64 bits, plain truncation would turn 0x100000001 into 1, which could be
// some other live handle. It has to become 0 instead.
TEST(Boundary, HostIdsAbove32BitsNameNothing) {
    EXPECT_EQ(host_id(7), 7u);
    EXPECT_EQ(host_id(0xFFFFFFFFul), 0xFFFFFFFFu);
    if constexpr (sizeof(unsigned long) > 4) {
        EXPECT_EQ(host_id(0x100000001ul), 0u);
    }
}

TEST(LinkStatus, EveryLinkErrorHasItsCodeAndText) {
    struct Case {
        LinkError error;
        std::uint32_t status;
        const char* text;
    };
    // The device statuses sit on both sides of the mapping's edge: 0x1A is still passed on as a
    // status of its own, while 0x1B and 0x80 collapse into ERR_FAILED. The text keeps the raw
    // number in both ranges.
    const Case cases[] = {
        {LinkError::timeout(), ERR_TIMEOUT, "the device did not respond"},
        {LinkError::device_status(0x01), ERR_NOT_SUPPORTED, "device returned status 0x01"},
        {LinkError::device_status(0x10), ERR_BUFFER_EMPTY, "device returned status 0x10"},
        {LinkError::device_status(0x1A), ERR_INVALID_DEVICE_ID, "device returned status 0x1A"},
        {LinkError::device_status(0x1B), ERR_FAILED, "device returned status 0x1B"},
        {LinkError::device_status(0x80), ERR_FAILED, "device returned status 0x80"},
        {LinkError::closed(), ERR_DEVICE_NOT_CONNECTED,
         "the device was closed while this call was in flight"},
        {LinkError::failed("the device closed the connection"), ERR_DEVICE_NOT_CONNECTED,
         "link error: the device closed the connection"},
    };
    for (const Case& c : cases) {
        // Mapping the error also writes the slot, so this call has to come before the text is
        // compared.
        EXPECT_EQ(link_error_status(c.error), c.status) << c.text;
        EXPECT_EQ(last_error_text(), c.text);
    }
}

// A registered device on a simulated unit over loopback.
struct RegisteredUnit {
    sim::SimUnit unit;
    // Stays 0 if the connection fails, which a test can check before using the id.
    std::uint32_t id = 0;

    // A constructor cannot use the ASSERT macros, because they return from the function, so a
    // failed connect is recorded and left by hand. The answers are installed before the unit
    // listens, so they are there for the first request.
    RegisteredUnit() {
        sim::install_default_answers(unit);
        EXPECT_TRUE(unit.listen_tcp().ok());
        auto socket = connect_tcp(SocketAddr::v4(127, 0, 0, 1, unit.port()));
        EXPECT_TRUE(socket.ok());
        if (!socket) return;
        Device d(std::make_unique<TcpLink>(std::move(*socket)));
        d.set_target("127.0.0.1", true);
        // The registry takes over the device together with its link. From here on the test reaches
        // it only through the id.
        id = register_device(std::move(d));
    }
};

TEST(Registry, IdentifiersAreSeparateAndIncreasing) {
    RegisteredUnit a, b;
    ASSERT_NE(a.id, 0u);
    EXPECT_EQ(b.id, a.id + 1);
    // The channels are created on b first and then on a, so consecutive ids show one counter for
    // both devices. Both use device channel 1, which does not clash because the devices differ.
    const std::uint32_t ch1 = create_channel(b.id, 5, 0, 1);
    const std::uint32_t ch2 = create_channel(a.id, 6, 0x100, 1);
    EXPECT_EQ(ch2, ch1 + 1);
    EXPECT_EQ(channel_protocol(ch1), 5u);
    EXPECT_EQ(channel_protocol(ch2), 6u);

    const auto ref = lookup_channel(ch2);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->channel.device_id, a.id);
    EXPECT_EQ(ref->channel.flags, 0x100u);
    // The channel must lead to the very holder that a lookup of its device returns, not to a
    // second one.
    EXPECT_EQ(ref->entry.holder, lookup_device(a.id)->holder);
    EXPECT_TRUE(close_device(a.id));
    EXPECT_TRUE(close_device(b.id));
}

TEST(Registry, LookupFailuresSetTheirTexts) {
    RegisteredUnit u;
    set_last_error("");
    EXPECT_FALSE(channel_protocol(u.id + 1000));
    EXPECT_TRUE(last_error_empty()) << "channel_protocol sets no text";

    const auto unknown = lookup_channel(0xFFFFFF00u);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.status(), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error_text(), "unknown channel handle");

    // Creating a channel does not check the device id. The missing device shows up at the lookup,
    // with the device status rather than the channel status.
    const std::uint32_t orphan = create_channel(0xFFFFFF00u, 5, 0, 1);
    const auto outlived = lookup_channel(orphan);
    ASSERT_FALSE(outlived);
    EXPECT_EQ(outlived.status(), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error_text(), "channel outlived its device");
    // No device owns this entry, so no close_device call would take it out of the shared registry.
    remove_channel(orphan);
    EXPECT_FALSE(channel_protocol(orphan));
    remove_channel(orphan);  // a second removal does nothing

    const auto dev = lookup_device(0xFFFFFF00u);
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.status(), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error_text(), "unknown device handle");
    EXPECT_TRUE(close_device(u.id));
}

// The channels a and c share device channel 3, so three host channels must lead to two
// DISCONNECTs. They arrive as 1, then 3, although a channel on 3 was created first.
TEST(Registry, CloseRemovesChannelsAndDisconnectsEachDeviceChannelOnce) {
    RegisteredUnit u;
    const std::uint32_t a = create_channel(u.id, 5, 0, 3);
    const std::uint32_t b = create_channel(u.id, 6, 0, 1);
    const std::uint32_t c = create_channel(u.id, 5, 0, 3);
    EXPECT_TRUE(close_device(u.id));
    EXPECT_FALSE(close_device(u.id));
    // Status 2 is ERR_INVALID_CHANNEL_ID: the channels are gone, not merely orphaned.
    for (std::uint32_t ch : {a, b, c}) EXPECT_EQ(lookup_channel(ch).status(), 2u);

    const auto disconnects = u.unit.requests_for(cmd::DISCONNECT);
    ASSERT_EQ(disconnects.size(), 2u);
    EXPECT_EQ(disconnects[0].channel, 1);
    EXPECT_EQ(disconnects[1].channel, 3);
}

TEST(ChannelRequest, SendsOnTheDeviceChannelAndMapsFailures) {
    RegisteredUnit u;
    // The last argument is the unit's own channel number, 4. Requests must carry that number and
    // not the host's id.
    const std::uint32_t ch = create_channel(u.id, 5, 0, 4);
    u.unit.on(cmd::GET_CONFIG, Response::ok({1, 2, 3}));
    const std::vector<std::uint8_t> payload{9, 8};
    const auto body = channel_request(ch, cmd::GET_CONFIG, payload, 1000);
    ASSERT_TRUE(body);
    EXPECT_EQ(body.value(), (std::vector<std::uint8_t>{1, 2, 3}));
    const auto sent = u.unit.requests_for(cmd::GET_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 4);
    EXPECT_EQ(sent[0].payload, payload);

    // 0x22 lies above 0x1A, so the caller gets ERR_FAILED and finds the number only in the text.
    u.unit.on(cmd::CLEAR_TX_BUFFER, Response::status(0x22));
    EXPECT_EQ(channel_command(ch, cmd::CLEAR_TX_BUFFER, {}), ERR_FAILED);
    EXPECT_EQ(last_error_text(), "device returned status 0x22");
    EXPECT_EQ(channel_command(ch, cmd::CLEAR_RX_BUFFER, {}), STATUS_NOERROR);
    // An unknown id fails at the lookup with the channel status.
    EXPECT_EQ(channel_command(ch + 1000, cmd::CLEAR_RX_BUFFER, {}), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(close_device(u.id));
}

}  // namespace
}  // namespace vornek::lib
