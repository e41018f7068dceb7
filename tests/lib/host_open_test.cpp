// PassThruOpen, PassThruClose, VornekDeviceTarget and the last-error slot, driven through a
// loaded copy of the library against the simulated unit on loopback and a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/codes.hpp"
#include "tests/lib/host_library.hpp"
#include "tests/lib/host_units.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::test {
namespace {

using namespace std::chrono_literals;
using sim::Response;
using sim::SimUnit;

constexpr const char* kDeviceVar = "VORNEK_J2534_DEVICE";

// Arrival order is kept, so comparing with a literal list checks the number, the channels and the
// order of the requests at once.
std::vector<std::uint8_t> channels_of(const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.push_back(f.channel);
    return out;
}

TEST(HostOpen, IdentifiersStartAtOneAndAreNeverReused) {
    TcpUnit u;
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    EXPECT_EQ(lib->open(u.address, &st), 1u);
    ASSERT_EQ(st, STATUS_NOERROR) << lib->last_error();
    EXPECT_EQ((*lib)->close(1), STATUS_NOERROR);
    EXPECT_EQ(lib->open(u.address, &st), 2u) << lib->last_error();

    // The stale id 1 must not reach the device now open as 2.
    EXPECT_EQ((*lib)->close(1), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(lib->last_error(), "unknown device handle");
    EXPECT_EQ((*lib)->close(2), STATUS_NOERROR);
    EXPECT_EQ((*lib)->close(2), ERR_INVALID_DEVICE_ID);
}

TEST(HostOpen, SuccessfulOpenPingsThenClearsChannelsOneToEight) {
    TcpUnit u;
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    EXPECT_EQ((*lib)->close(99), ERR_INVALID_DEVICE_ID);  // leaves a text to be emptied
    unsigned long st = 0;
    // The blanks around the name are trimmed: target() below gives the bare address.
    const unsigned long id = lib->open("  " + u.address + "\t", &st);
    ASSERT_EQ(st, STATUS_NOERROR) << lib->last_error();
    // The earlier text is gone; what stands is the warning of the PC WiFi tuning, which
    // this system cannot do.
    EXPECT_EQ(lib->last_error().rfind("wireless power policy not set: ", 0), 0u)
        << lib->last_error();
    EXPECT_EQ(lib->target(id), u.address);

    const auto requests = u.unit.requests();
    // One ping on channel 0 plus eight disconnects make nine; the index of a disconnect is also
    // the channel it must clear, 1 to 8.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0].cmd, cmd::PING);
    EXPECT_EQ(requests[0].channel, 0);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].cmd, cmd::DISCONNECT);
        EXPECT_EQ(requests[i].channel, i);
        EXPECT_TRUE(requests[i].payload.empty());
    }
}

TEST(HostOpen, UnitAnsweringOnlyTheSecondPingOpens) {
    TcpUnit u;
    // The queued silence uses up the first ping; the second gets the unit's default answer, hence
    // two pings in the log.
    u.unit.push(cmd::PING, Response::none());
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open(u.address, &st);
    EXPECT_EQ(st, STATUS_NOERROR) << lib->last_error();
    EXPECT_EQ(u.unit.requests_for(cmd::PING).size(), 2u);
}

TEST(HostOpen, UnitSendingOnlyGarbageIsRefusedAfterTwoPings) {
    TcpUnit u;
    // Bytes do arrive here, but they form no reply, so they must not count as an answer.
    u.unit.on(cmd::PING, Response::none().noise_before({0x56, 0x4B, 0x01, 0x02, 0xFF, 0x00}));
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open(u.address, &st);
    EXPECT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib->last_error(), u.address + " did not answer a ping");
    EXPECT_EQ(u.unit.requests_for(cmd::PING).size(), 2u);
    // The channel cleanup belongs to a unit that has answered, so failed pings must not be
    // followed by a disconnect.
    EXPECT_TRUE(u.unit.requests_for(cmd::DISCONNECT).empty());
    // Nothing was registered: the next open still gets the first DeviceID.
    u.unit.on(cmd::PING, Response::ok().noise_before({0x00, 0x56, 0x4B}));
    EXPECT_EQ(lib->open(u.address, &st), 1u) << lib->last_error();
}

TEST(HostOpen, CleanupStopsAtTheFirstSilentChannel) {
    TcpUnit u;
    // An error status is still an answer, so cleanup goes on to channel 2; silence there ends it,
    // channels 3 to 8 are not tried, and the open still succeeds.
    u.unit.on_channel(1, cmd::DISCONNECT, Response::status(0x02));
    u.unit.on_channel(2, cmd::DISCONNECT, Response::none());
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open(u.address, &st);
    EXPECT_EQ(st, STATUS_NOERROR) << lib->last_error();
    EXPECT_EQ(channels_of(u.unit.requests_for(cmd::DISCONNECT)), (std::vector<std::uint8_t>{1, 2}));
}

// A ping answered with an error status fails the open under the mapped code, unlike an unanswered
// ping, which gives ERR_DEVICE_NOT_CONNECTED. 0x1B and 0x80 both end as ERR_FAILED, so the text is
// what keeps the unit's own status visible.
TEST(HostOpen, PingStatusesMapToJ2534Codes) {
    struct Case {
        std::uint8_t device_status;
        unsigned long expected;
        const char* text;
    };
    const Case cases[] = {
        {0x10, ERR_BUFFER_EMPTY, "device returned status 0x10"},
        {0x1A, ERR_INVALID_DEVICE_ID, "device returned status 0x1A"},
        {0x1B, ERR_FAILED, "device returned status 0x1B"},
        {0x80, ERR_FAILED, "device returned status 0x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TcpUnit u;
        u.unit.on(cmd::PING, Response::status(c.device_status));
        auto lib = HostLibrary::load();
        ASSERT_TRUE(lib);
        unsigned long st = 0;
        lib->open(u.address, &st);
        EXPECT_EQ(st, c.expected);
        EXPECT_EQ(lib->last_error(), c.text);
    }
}

TEST(HostOpen, OverAPseudoTerminal) {
    SimUnit unit;
    sim::install_default_answers(unit);
    ASSERT_TRUE(unit.open_pty().ok());
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    // Leaves a text behind, so that the empty one after the open shows it was cleared.
    EXPECT_EQ((*lib)->close(99), ERR_INVALID_DEVICE_ID);
    unsigned long st = 0;
    const unsigned long id = lib->open(unit.pty_path(), &st);
    ASSERT_EQ(st, STATUS_NOERROR) << lib->last_error();
    EXPECT_EQ(lib->last_error(), "") << "a serial open leaves an empty text";
    EXPECT_EQ(lib->target(id), unit.pty_path());
    EXPECT_EQ(unit.requests_for(cmd::DISCONNECT).size(), 8u);

    // The first open still holds the port. The rest of the text is the reason for the failure, so
    // just its start is compared.
    lib->open(unit.pty_path(), &st);
    EXPECT_EQ(st, ERR_DEVICE_IN_USE) << "a port in use is not opened twice";
    EXPECT_EQ(lib->last_error().rfind(unit.pty_path() + " could not be opened: ", 0), 0u)
        << lib->last_error();
    EXPECT_EQ((*lib)->close(id), STATUS_NOERROR);
}

TEST(HostOpen, LinksThatCannotBeOpened) {
    // The unit listens once to obtain a real port number and is destroyed at the end of the block,
    // leaving a port with no listener.
    std::string closed_port;
    {
        SimUnit gone;
        ASSERT_TRUE(gone.listen_tcp().ok());
        closed_port = "127.0.0.1:" + std::to_string(gone.port());
    }
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open(closed_port, &st);
    EXPECT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib->last_error().rfind(closed_port + " could not be reached (", 0), 0u)
        << lib->last_error();

    // A missing device path gives the same code and the same wording as a port already in use.
    lib->open("/dev/vornek-no-such-port", &st);
    EXPECT_EQ(st, ERR_DEVICE_IN_USE);
    EXPECT_EQ(lib->last_error().rfind("/dev/vornek-no-such-port could not be opened: ", 0), 0u)
        << lib->last_error();

    unsigned long* no_id = nullptr;
    EXPECT_EQ((*lib)->open(nullptr, no_id), ERR_NULL_PARAMETER);
    EXPECT_EQ(lib->last_error(), "pDeviceID is null");
}

TEST(HostOpen, UnusableNamesGetTheirRefusalText) {
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open("unit.local:3542", &st);
    EXPECT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    // The full text is 83 bytes, so the cut drops its last four, the word wifi; the shorter text
    // below fits and is compared whole.
    EXPECT_EQ(lib->last_error(), cut79("unit.local:3542: hostnames are not resolved; use an IP "
                                       "address[:port], COMn or wifi"));
    lib->open("host:abc", &st);
    EXPECT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib->last_error(), "host:abc is not a COM port, an IP address[:port] or wifi");
}

// Each case loads its own copy; the unit that answers tells which source won.
TEST(HostOpen, SelectionOrderOfTheSources) {
    TcpUnit a, b;
    struct Case {
        const char* what;
        const char* file_name;
        std::optional<std::string> name, env, cfg;
        const TcpUnit* expected;
    };
    const std::string cfg_b = "device = " + b.address + "\n";
    // Where two sources name a unit, they name different ones, so a wrong choice shows in the
    // address. In the last case the file is read past two comment lines, DEVICE in capitals, an
    // empty value and the key devices; the indented line naming b wins and the one after it is
    // ignored.
    const Case cases[] = {
        {"name beats variable", "vornek_j2534.so", a.address, b.address, std::nullopt, &a},
        {"variable beats file", "vornek_j2534.so", std::nullopt, a.address, cfg_b, &a},
        {"variable beats word", "vornek_j2534_usb.so", std::nullopt, a.address, cfg_b, &a},
        {"blank variable passed over", "vornek_j2534.so", std::nullopt, " \t ", cfg_b, &b},
        {"blank name passed over", "vornek_j2534.so", "   ", std::nullopt, cfg_b, &b},
        {"invalid UTF-8 name passed over", "vornek_j2534.so", "\xFF\xFE", a.address, cfg_b, &a},
        {"first non-empty device line", "vornek_j2534.so", std::nullopt, std::nullopt,
         "# units\r\n;device=" + a.address + "\r\nDEVICE=" + a.address + "\r\ndevice =\r\n" +
             "devices=" + a.address + "\r\n  device\t= " + b.address + " \r\ndevice=" + a.address +
             "\r\n",
         &b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the load and held until after the open; nullopt unsets the variable, so a
        // value from the surrounding environment cannot decide the case.
        ScopedEnv env(kDeviceVar, c.env);
        auto lib = HostLibrary::load(c.file_name, c.cfg);
        ASSERT_TRUE(lib);
        unsigned long st = 0;
        const unsigned long id = lib->open(c.name, &st);
        ASSERT_EQ(st, STATUS_NOERROR) << lib->last_error();
        EXPECT_EQ(lib->target(id), c.expected->address);
        // The copy stays loaded after lib is gone, so the device has to be closed here to release
        // the unit before the next case.
        EXPECT_EQ((*lib)->close(id), STATUS_NOERROR);
    }
}

TEST(HostTarget, CopiesAtMostTargetSizeBytes) {
    TcpUnit u;
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    const unsigned long id = lib->open(u.address, &st);
    ASSERT_EQ(st, STATUS_NOERROR);

    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ((*lib)->device_target(id, buf, 5), STATUS_NOERROR);
    // Size 5 holds four characters and the terminator: 127. and a zero byte. The sixth byte is
    // still z, which shows that nothing was written past the size.
    EXPECT_EQ(std::string(buf, 6), std::string("127.\0z", 6));
    // Size 1 leaves room for the terminator alone, while size 0 below cannot hold even that and is
    // refused.
    EXPECT_EQ((*lib)->device_target(id, buf, 1), STATUS_NOERROR);
    EXPECT_EQ(buf[0], '\0');

    EXPECT_EQ((*lib)->device_target(id, buf, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(lib->last_error(), "pTarget is null or empty");
    EXPECT_EQ((*lib)->device_target(id, nullptr, 8), ERR_NULL_PARAMETER);
    EXPECT_EQ((*lib)->device_target(id + 1, buf, 8), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(lib->last_error(), "unknown device handle");
}

TEST(HostLastError, CutAt79BytesAndKeptAfterReading) {
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    lib->open(std::string(200, 'x'), &st);
    ASSERT_EQ(st, ERR_DEVICE_NOT_CONNECTED);
    char buf[80];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ((*lib)->get_last_error(buf), STATUS_NOERROR);
    // The refusal starts with the name itself, so the x characters fill all 79 bytes of text, and
    // the last byte must be the terminator, not the 0x55 fill.
    EXPECT_EQ(std::string(buf, 80), std::string(79, 'x') + '\0');

    // The cut may fall inside a two-byte character.
    std::string two_byte;
    // 100 bytes in all: 79 keeps 39 whole characters, 78 bytes, and the first byte of the
    // fortieth.
    for (int i = 0; i < 50; ++i) two_byte += "\xC3\xA9";
    lib->open(two_byte, &st);
    EXPECT_EQ(lib->last_error(), two_byte.substr(0, 79));

    // A refused read leaves the stored text alone, so the calls after it still return the earlier
    // one.
    EXPECT_EQ((*lib)->get_last_error(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(lib->last_error(), two_byte.substr(0, 79));
    EXPECT_EQ(lib->last_error(), two_byte.substr(0, 79)) << "reading does not clear";
}

TEST(HostLastError, PerThreadAndUntouchedBySuccess) {
    TcpUnit u;
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    const unsigned long id = lib->open(u.address, &st);
    ASSERT_EQ(st, STATUS_NOERROR);
    EXPECT_EQ((*lib)->close(77), ERR_INVALID_DEVICE_ID);
    EXPECT_FALSE(lib->target(id).empty());  // a success in between

    std::string other_before, other_after;
    std::thread other([&] {
        other_before = lib->last_error();
        (*lib)->device_target(id, nullptr, 0);
        other_after = lib->last_error();
    });
    other.join();
    // A new thread starts with an empty slot although this one already holds a text; its own
    // failure then leaves the text here unchanged.
    EXPECT_EQ(other_before, "");
    EXPECT_EQ(other_after, "pTarget is null or empty");
    EXPECT_EQ(lib->last_error(), "unknown device handle");
}

}  // namespace
}  // namespace vornek::test
