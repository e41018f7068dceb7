#include "discover/serial_link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "device/device.hpp"
#include "platform/env.hpp"
#include "protocol/frame.hpp"

namespace vornek {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The far end of a pseudo-terminal: the test plays the unit on the master side.
class PtyLink : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        // No settings on the master: they would reach the slave and hide ours.
        path_ = ::ptsname(master_);
    }
    void TearDown() override { close_master(); }

    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void unit_sends(const Bytes& b) {
        ASSERT_EQ(::write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Everything the PC sent, waiting up to 2 s for `n` bytes.
    Bytes unit_receives(std::size_t n) {
        Bytes got;
        const auto end = Clock::now() + milliseconds(2000);
        while (got.size() < n && Clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t k = ::read(master_, buf, sizeof buf);
            if (k > 0) got.insert(got.end(), buf, buf + k);
        }
        return got;
    }
    SerialLink open_link() {
        auto port = open_serial(path_);
        EXPECT_TRUE(port.ok()) << port.error();
        return SerialLink(std::move(port).value());
    }
    // Reads until `n` bytes came or 2 s passed; each read result is at most 1024 bytes.
    static Bytes collect(SerialLink& link, std::size_t n, std::size_t* largest = nullptr) {
        Bytes got;
        const auto end = Clock::now() + milliseconds(2000);
        while (got.size() < n && Clock::now() < end) {
            auto r = link.serial_read_timeout(50);
            if (!r) break;
            if (largest) *largest = std::max(*largest, r->size());
            got.insert(got.end(), r->begin(), r->end());
        }
        return got;
    }

    int master_ = -1;
    std::string path_;
};

Bytes all_byte_values() {
    Bytes b(256);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

TEST_F(PtyLink, EveryByteValuePassesUnchangedBothWays) {
    SerialLink link = open_link();
    // Control characters (^C, XON/XOFF, CR, DEL) must not be acted on or translated.
    const Bytes all = all_byte_values();
    ASSERT_TRUE(link.serial_write(all).ok());
    EXPECT_EQ(unit_receives(all.size()), all);
    unit_sends(all);
    EXPECT_EQ(collect(link, all.size()), all);
}

TEST_F(PtyLink, StaleInputIsDiscardedOnOpen) {
    // Held open so the bytes stay queued on the PC side until the link opens.
    const int holder = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    termios t{};
    ::tcgetattr(holder, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(holder, TCSANOW, &t);
    unit_sends({1, 2, 3});
    ::usleep(20000);
    SerialLink link = open_link();
    ::close(holder);
    unit_sends({9});
    EXPECT_EQ(collect(link, 1), (Bytes{9}));
}

TEST_F(PtyLink, LargeBurstComesInReadsOfAtMost1024) {
    SerialLink link = open_link();
    Bytes burst(5000);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
    unit_sends(burst);
    std::size_t largest = 0;
    EXPECT_EQ(collect(link, burst.size(), &largest), burst);
    EXPECT_LE(largest, 1024u);
    EXPECT_GT(largest, 0u);
}

TEST_F(PtyLink, ReadTimes) {
    SerialLink link = open_link();
    ASSERT_TRUE(link.serial_write(Bytes{1}).ok());  // leaves the 5 s write time-out set
    ASSERT_EQ(link.port().timeout_ms(), 5000u);

    // 0 with nothing waiting: at once, and the port's time-out is not touched.
    auto t0 = Clock::now();
    auto r = link.serial_read_timeout(0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_LT(Clock::now() - t0, milliseconds(40));
    EXPECT_EQ(link.port().timeout_ms(), 5000u);

    // 500 with nothing coming waits one 50 ms slice, not 500.
    t0 = Clock::now();
    r = link.serial_read_timeout(500);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, milliseconds(40));
    EXPECT_LT(waited, milliseconds(300));

    // 0 with bytes waiting returns them.
    unit_sends({4, 5});
    ::usleep(20000);
    r = link.serial_read_timeout(0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Bytes(r->begin(), r->end()), (Bytes{4, 5}));
}

TEST_F(PtyLink, SecondOpenOfTheSamePortIsRefused) {
    auto first = open_serial(path_);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = open_serial(path_);
    ASSERT_FALSE(second.ok());
    EXPECT_FALSE(second.error().empty());
    // The refused open must not lift the first holder's exclusive flag on its way out.
    const int probe = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        ::close(probe);
    } else {
        EXPECT_EQ(errno, EBUSY);  // not root: the flag itself refused the probe
    }
    // Closing the first frees the port again.
    { platform::SerialPort gone = std::move(first).value(); }
    EXPECT_TRUE(open_serial(path_).ok());
}

// The exclusive flag belongs to the terminal; a closed port must not leave it behind, or
// the next open by an ordinary user fails while the terminal lives on. Root ignores the
// flag, so as root the opens run in a child that has dropped to an ordinary user.
TEST_F(PtyLink, ClosedPortOpensAgainForAnOrdinaryUser) {
    auto open_close_open = [this] {
        { auto first = open_serial(path_); if (!first.ok()) return 1; }
        return open_serial(path_).ok() ? 0 : 2;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(open_close_open(), 0);
        return;
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(path_.c_str(), nobody, nobody), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
        ::_exit(open_close_open());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first open failed, 2: reopen refused";
}

TEST_F(PtyLink, VanishedPeerIsAFailureNotATimeOut) {
    SerialLink link = open_link();
    close_master();
    auto r = link.serial_read_timeout(50);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(link.serial_write(Bytes{1, 2}).ok());
}

TEST(OpenSerial, RefusesWhatIsNotATerminal) {
    EXPECT_EQ(open_serial("/nonexistent/ttyX").error(), "No such file or directory");
    const std::string file = platform::temp_dir() + "/vornek_not_a_tty_" + std::to_string(getpid());
    std::fclose(std::fopen(file.c_str(), "w"));
    auto r = open_serial(file);
    std::remove(file.c_str());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a serial port");
}

// The Device over a serial link: noise before the reply, then a unit that goes away.
TEST_F(PtyLink, DeviceFindsReplyBehindNoiseAndKeepsTheLostLinkError) {
    auto port = open_serial(path_);
    ASSERT_TRUE(port.ok());
    Device dev(std::make_unique<SerialLink>(std::move(port).value()));

    const Bytes noise{0x00, 'V', 0xFF, 'V', 'K', 0x13, 0x0D, 0x0A};
    Bytes answer = noise;
    const auto reply = encode_frame(FrameKind::Reply, 1, 0, 0x01, Bytes{0, 0, 0, 0, 0x42});
    answer.insert(answer.end(), reply->begin(), reply->end());
    unit_sends(answer);
    auto ok = dev.request(0, 0x01, {}, 1000);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->body, (Bytes{0x42}));
    EXPECT_EQ(unit_receives(16).size(), 16u);  // the request frame itself

    // The unit goes away while the next request waits for its reply.
    std::thread unplug([&] {
        unit_receives(16);
        // Past the write's flush, so it is the read that meets the loss.
        std::this_thread::sleep_for(milliseconds(100));
        close_master();
    });
    auto lost = dev.request(0, 0x01, {}, 2000);
    unplug.join();
    ASSERT_FALSE(lost.ok());
    ASSERT_EQ(lost.error().kind, LinkError::Kind::Failed);
    EXPECT_FALSE(lost.error().text.empty());
    ASSERT_TRUE(dev.link_error().has_value());
    auto again = dev.request(0, 0x01, {}, 1000);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), lost.error());
}

}  // namespace
}  // namespace vornek
