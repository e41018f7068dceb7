// A real J2534 client: Qt's CAN bus PassThru plugin, driven by canbusutil in listen mode,
// loads the built library by path and prints the frames the simulated unit sends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/codes.hpp"
#include "tests/lib/host_units.hpp"

extern char** environ;

namespace vornek::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// canbusutil as a child with its output on a pipe; stopped and reaped on destruction.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // An inherited value of a variable we set would win (the first match counts), and
        // could point the library at a real unit: drop those before adding ours.
        auto overridden = [&env](const char* entry) {
            for (const auto& e : env) {
                const auto eq = e.find('=');
                if (std::string_view(entry).substr(0, eq + 1) == std::string_view(e).substr(0, eq + 1))
                    return true;
            }
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!overridden(*e)) envp.push_back(*e);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }

    // Reads output until `done` holds for it or the time is up.
    template <class Pred>
    std::string read_until(Pred done, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done(output_) && Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, static_cast<std::size_t>(n));
        }
        return output_;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(QtClient, ListensToFramesFromTheUnit) {
    TcpUnit u;
    // A copy under a name the client can load; the unit is chosen by the variable.
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    Child child({VORNEK_CANBUSUTIL, "-l", "-c", "passthrucan", lib->path()},
                {"VORNEK_J2534_DEVICE=" + u.address, "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child.started());

    // The plugin sets its filter, then reads in a loop.
    const auto deadline = Clock::now() + 10s;
    while (u.unit.requests_for(cmd::START_MSG_FILTER).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(u.unit.requests_for(cmd::START_MSG_FILTER).empty())
        << child.read_until([](const std::string&) { return true; }, 100ms);
    const auto connect = u.unit.requests_for(cmd::CONNECT);
    ASSERT_EQ(connect.size(), 1u);

    const Bytes frames[] = {
        {0x00, 0x00, 0x01, 0x23, 0x11, 0x22, 0x33},
        {0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x0C, 0x1A, 0xF8},
    };
    const Bytes extended{0x18, 0xDA, 0xF1, 0x10, 0xAB};
    for (const Bytes& f : frames) ASSERT_TRUE(u.unit.send_event(1, event::RX_MSG, 0, f).ok());
    ASSERT_TRUE(u.unit.send_event(1, event::RX_MSG, 0x0001, extended).ok());

    const auto has_all = [](const std::string& out) {
        return out.find("18DAF110") != std::string::npos;
    };
    const std::string out = child.read_until(has_all, 10s);
    // One line per frame: the identifier, the length in brackets, the bytes.
    for (const char* line :
         {"     123   [3]  11 22 33\n", "     7E8   [5]  02 41 0C 1A F8\n", "18DAF110   [1]  AB\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
}

}  // namespace
}  // namespace vornek::test
