// The Windows DLLs under Wine: the cross-built test host loads each DLL and runs its
// scenarios against the simulated unit on loopback TCP and on a pseudo-terminal mapped to
// a COM port. Checked here: the host's report and the requests the unit received.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/codes.hpp"
#include "tests/support/sim_unit.hpp"

// Handed to posix_spawn so that the host gets this process's environment, including WINEPREFIX.
extern char** environ;

namespace vornek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::Response;
using sim::SimEvent;
using sim::SimUnit;

// One DLL build under test. The name also appears in test names and temporary file names, so it
// must be unique and made of letters, digits or underscores.
struct Arch {
    const char* name;
    const char* build_dir;
    const char* com_port;  // each arch its own, as both may run at once in one prefix
};

// Names the parameter in test names and messages.
void PrintTo(const Arch& arch, std::ostream* os) {
    *os << arch.name;
}

const Arch kArches[] = {
    {"win64", VORNEK_WIN64_DIR, "COM5"},
    {"win32", VORNEK_WIN32_DIR, "COM6"},
};

// Wine maps drive Z: to the Linux root by default, so "/tmp/a.dll" becomes "Z:\tmp\a.dll". The
// input has to be an absolute path.
std::string windows_path(const std::string& linux_path) {
    std::string p = "Z:" + linux_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// The exit code stays -1 when the host could not be started or was ended by a signal, so such a
// run cannot pass for a success.
struct HostRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string output;
};

// Runs the host under Wine and waits for it to end. Its output goes to a file, not a
// pipe: Wine services it starts may hold a pipe open long after it has ended.
std::string built_dll(const Arch& arch) {
    // The DLL where the cross build leaves it; run_host loads this one unless a test names a copy.
    return std::string(arch.build_dir) + "/dll/src/lib/vornek_j2534.dll";
}

// Blocks until the host has ended, so callers can inspect the unit's recorded requests right
// afterwards. Failures are not asserted here but show in the returned HostRun, which
// expect_all_passed judges.
HostRun run_host(const Arch& arch, const std::string& mode, const std::string& arg,
                 const std::string& dll_path = {}) {
    const std::string exe = std::string(arch.build_dir) + "/tests/windows/host/vornek_win_host.exe";
    const std::string dll = windows_path(dll_path.empty() ? built_dll(arch) : dll_path);
    // The process id and arch keep parallel test processes apart. Runs within one process reuse
    // the name, which works because they follow one another and the file is truncated on opening.
    const fs::path out_file = fs::temp_directory_path() /
                              ("vornek_win_host_" + std::to_string(::getpid()) + "_" + arch.name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Runs after the open action above, so stderr joins stdout in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {VORNEK_WINE, exe, dll, mode, arg};
    std::vector<char*> argv;
    // The pointers refer into the strings of `args`, which must therefore stay unchanged until the
    // spawn; the list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    HostRun run;
    pid_t pid = -1;
    // posix_spawn does no PATH search, so VORNEK_WINE must be a path. It returns its error code
    // directly; on failure the empty run is reported as "no output".
    const int rc = posix_spawn(&pid, VORNEK_WINE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // waitpid returns 0 while the host is still running. Polling allows a 120-second limit, after
    // which the process is killed and reaped.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A killed host did not exit normally, so its code stays -1 even if all its checks had been
    // printed.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    std::ifstream in(out_file);
    for (std::string line; std::getline(in, line);) {
        // The Windows runtime writes CR LF in text mode; without this the exact comparisons with
        // "ok NAME" would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.output += line + "\n";
        run.lines.push_back(line);
    }
    fs::remove(out_file);
    return run;
}

// Every expected check reported "ok", nothing failed, and the summary says so. A host
// that printed nothing (a 32-bit one without 32-bit Wine) fails here too.
void expect_all_passed(const HostRun& run, const std::vector<std::string>& expected) {
    // Problems are collected in one string, so a single failure message lists them all together
    // with the host's output.
    std::string problems;
    if (run.lines.empty())
        problems += "no output (is wine32:i386 installed? scripts/install-wine.sh)\n";
    for (const auto& line : run.lines)
        if (line.rfind("FAIL ", 0) == 0) problems += line + "\n";
    // Order does not matter, and passing checks outside the list are accepted.
    for (const auto& name : expected)
        if (std::find(run.lines.begin(), run.lines.end(), "ok " + name) == run.lines.end())
            problems += "missing: ok " + name + "\n";
    // The summary must be the very last line, so a host that dies early or prints something after
    // it is caught. A line ending in "10 failed" does not match, because the search includes the
    // comma and space before the 0.
    if (run.lines.empty() || run.lines.back().rfind("summary: ", 0) != 0 ||
        run.lines.back().find(" passed, 0 failed") == std::string::npos)
        problems += "no clean summary line\n";
    if (run.exit_code != 0) problems += "exit code " + std::to_string(run.exit_code) + "\n";
    EXPECT_EQ(problems, "") << "host output:\n" << run.output;
}

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname must read before the
    // socket is closed. The socket never listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Appends each value as a 32-bit word, the form in which the payloads below carry their numbers.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

// `a` is taken by value and extended, so the caller's constants stay as they are.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The messages of the host's session (see host/unit_checks.cpp).
const Bytes kRequest = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0, 0, 0, 0, 0};
// Both replies must match the host's constants byte for byte, since the host compares size and
// content.
const Bytes kReply11Bit = {0x00, 0x00, 0x07, 0xE8, 0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0x00};
const Bytes kReply29Bit = {0x18, 0xDA, 0xF1, 0x10, 0x03, 0x7F, 0x10, 0x11, 0, 0, 0, 0};

// Default answers, plus: the first request is answered by two messages from the bus and a
// confirmation; any other write is refused for want of flow control. GET_CONFIG answers
// data rate 500000 and loopback 1.
void script_unit(SimUnit& unit) {
    // Installed first, so that the specific answers below are set on top of the defaults.
    sim::install_default_answers(unit);
    unit.on(cmd::WRITE_MSG, [](const Frame& req) {
        // The message follows two 32-bit words, so kRequest makes a payload of 8 + 12 = 20 bytes.
        // The size is tested first, which keeps std::equal inside the payload. The 9 in the
        // refusal is what the host sees as "device status 0x09".
        const bool first = req.payload.size() == 8 + kRequest.size() &&
                           std::equal(kRequest.begin(), kRequest.end(), req.payload.begin() + 8);
        if (!first)
            return Response::ok({0}).event_after(
                {req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, 9)});
        // Received before the confirmation, so they are filed while the write waits.
        return Response::ok({0})
            .event_after({req.channel, event::RX_MSG, 0, kReply11Bit})
            .event_after({req.channel, event::RX_MSG, 1, kReply29Bit})
            .event_after({req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, 0)});
    });
    // Pairs of parameter id and value, in the order the host asks for them.
    unit.on(cmd::GET_CONFIG, Response::ok(u32s({1, 500000, 3, 1})));
}

std::vector<std::uint8_t> commands(const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.push_back(f.cmd);
    return out;
}

// The result points into `frames`, which must outlive it, and is null when the command does not
// occur.
const Frame* first_of(const std::vector<Frame>& frames, std::uint8_t command) {
    for (const auto& f : frames)
        if (f.cmd == command) return &f;
    return nullptr;
}

// What the unit must have seen from the host's session, in order and in detail.
void expect_session_requests(const SimUnit& unit) {
    // Kept in a local because the pointers from first_of refer into it.
    const auto reqs = unit.requests();
    // A PING and a DISCONNECT for each of channels 1 to 8 come before the session's own nine
    // requests, 18 in all.
    std::vector<std::uint8_t> expected = {cmd::PING};
    for (int ch = 1; ch <= 8; ++ch) expected.push_back(cmd::DISCONNECT);
    for (auto c :
         {cmd::CONNECT, cmd::WRITE_MSG, cmd::WRITE_MSG, cmd::START_MSG_FILTER, cmd::STOP_MSG_FILTER,
          cmd::SET_CONFIG, cmd::GET_CONFIG, cmd::READ_VBATT, cmd::DISCONNECT})
        expected.push_back(c);
    // The exact list also proves what was not sent: no CONNECT for protocol 7, no third write for
    // the oversized frame and no second DISCONNECT. A mismatch returns here, so the lookups below
    // cannot yield null.
    ASSERT_EQ(commands(reqs), expected);

    // The PING sits at index 0, so index and channel number coincide for the eight DISCONNECTs.
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(reqs[i].channel, i);
    const Frame* connect = first_of(reqs, cmd::CONNECT);
    EXPECT_EQ(connect->channel, 0);
    EXPECT_EQ(connect->payload, u32s({5, 0, 500000}));
    const Frame* write = first_of(reqs, cmd::WRITE_MSG);
    EXPECT_EQ(write->channel, 1);
    // The words in front of the message are 0 and its length, 12.
    EXPECT_EQ(write->payload, concat(u32s({0, 12}), kRequest));
    const Frame* filter = first_of(reqs, cmd::START_MSG_FILTER);
    EXPECT_EQ(filter->channel, 1);
    // The two 4s are the lengths of the mask and the pattern, which follow in that order. With the
    // closing word the payload is 16 + 4 + 4 + 4 = 28 bytes.
    EXPECT_EQ(filter->payload, concat(concat(u32s({1, 4, 4, 0}), {0xFF, 0xFF, 0xFF, 0xFF}),
                                      concat({0x00, 0x00, 0x07, 0xE8}, u32s({0}))));
    EXPECT_EQ(first_of(reqs, cmd::STOP_MSG_FILTER)->payload, Bytes{1});
    EXPECT_EQ(first_of(reqs, cmd::SET_CONFIG)->payload, u32s({3, 1}));
    // Each id is followed by the value the host had in its list, here 0, before the answer came.
    EXPECT_EQ(first_of(reqs, cmd::GET_CONFIG)->payload, u32s({1, 0, 3, 0}));
    EXPECT_EQ(first_of(reqs, cmd::READ_VBATT)->channel, 0);
    EXPECT_EQ(reqs.back().channel, 1);
}

// These names must equal the host's check names exactly, or they are reported as missing.
const std::vector<std::string> kOfflineChecks = {
    "load library",
    "exports by plain name",
    "no decorated names",
    "open null device id",
    "close unknown device",
    "device target empty buffer",
    "read zero messages of unknown channel",
    "open usb without unit",
    "open missing COM port",
    "open refused tcp",
    "open host name",
    "last error cut at 79 bytes",
    "last error null buffer",
};

// The checks of run_unit, shared by the TCP and COM port sessions; a check added there is only
// required here once its name is listed.
const std::vector<std::string> kSessionChecks = {
    "open",
    "open empties the last error",
    "device target",
    "device target cut",
    "connect unsupported protocol",
    "connect",
    "write confirmed by TX_DONE",
    "read two messages",
    "read 11-bit message",
    "read 29-bit message",
    "read empty queue",
    "write without flow control",
    "write oversized CAN frame",
    "start pass filter",
    "stop filter",
    "ioctl SET_CONFIG",
    "ioctl GET_CONFIG",
    "ioctl READ_VBATT",
    "success keeps the last error",
    "disconnect",
    "disconnect twice",
    "close",
    "close twice",
};

// Runs each test once per DLL build. A failed assertion in SetUp keeps the test body from running,
// so the bodies can rely on a usable prefix.
class WineHost : public ::testing::TestWithParam<Arch> {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_TRUE(prefix != nullptr && fs::is_directory(prefix))
            << "needs the Wine prefix of the windows_wine_setup fixture";
        prefix_ = prefix;
        // The hosts inherit this environment; the driver would prefer the variable.
        ::unsetenv("VORNEK_J2534_DEVICE");
    }
    fs::path prefix_;
};

TEST_P(WineHost, ChecksWithoutUnitPass) {
    // A copy, because only the 32-bit build adds the fifteen stdcall checks; the 64-bit probe
    // reports none.
    auto expected = kOfflineChecks;
    if (std::string(GetParam().name) == "win32") {
        for (const char* f :
             {"PassThruClose", "PassThruConnect", "PassThruDisconnect", "PassThruGetLastError",
              "PassThruIoctl", "PassThruOpen", "PassThruReadMsgs", "PassThruReadVersion",
              "PassThruSetProgrammingVoltage", "PassThruStartMsgFilter", "PassThruStartPeriodicMsg",
              "PassThruStopMsgFilter", "PassThruStopPeriodicMsg", "PassThruWriteMsgs",
              "VornekDeviceTarget"})
            expected.push_back(std::string("stdcall ") + f);
    }
    expect_all_passed(run_host(GetParam(), "offline", std::to_string(closed_port())), expected);
}

TEST_P(WineHost, SessionOverLoopbackTcp) {
    SimUnit unit;
    script_unit(unit);
    // The unit has to be listening before the host starts, and its port is only known from then
    // on.
    ASSERT_TRUE(unit.listen_tcp().ok());
    const std::string target = "127.0.0.1:" + std::to_string(unit.port());
    expect_all_passed(run_host(GetParam(), "unit", target), kSessionChecks);
    expect_session_requests(unit);
}

TEST_P(WineHost, SessionOverComPortOnPseudoTerminal) {
    SimUnit unit;
    script_unit(unit);
    ASSERT_TRUE(unit.open_pty().ok());
    std::string device = GetParam().com_port;
    // Wine looks for its device links under lower-case names, so "COM5" becomes "dosdevices/com5".
    for (char& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path link = prefix_ / "dosdevices" / device;
    // create_symlink fails on an existing name, so a link left by an interrupted run is removed
    // first. It is removed again after the session, as the pseudo-terminal lasts no longer than
    // this test.
    fs::remove(link);
    fs::create_symlink(unit.pty_path(), link);
    expect_all_passed(run_host(GetParam(), "unit", GetParam().com_port), kSessionChecks);
    fs::remove(link);
    expect_session_requests(unit);
}

TEST_P(WineHost, ClosedConnectionEndsTheLink) {
    SimUnit unit;
    sim::install_default_answers(unit);
    // The connection closes in place of the answer, so the host's write fails while it is waiting.
    unit.on(cmd::WRITE_MSG, Response::ok({0}).close_before());
    ASSERT_TRUE(unit.listen_tcp().ok());
    const std::string target = "127.0.0.1:" + std::to_string(unit.port());
    expect_all_passed(
        run_host(GetParam(), "drop", target),
        {"open", "connect", "write on a closed link", "read on a closed link", "close"});
    // Exactly one write shows that the driver did not send it again after losing the link.
    EXPECT_EQ(unit.requests_for(cmd::WRITE_MSG).size(), 1u);
}

// Without a name the DLL's file name decides before its configuration file, both found
// through the DLL's own path.
TEST_P(WineHost, NamelessOpenUsesFileNameThenConfigFile) {
    SimUnit unit;
    sim::install_default_answers(unit);
    ASSERT_TRUE(unit.listen_tcp().ok());
    const std::string target = "127.0.0.1:" + std::to_string(unit.port());
    const fs::path dir = fs::temp_directory_path() /
                         ("vornek_wine_cfg_" + std::to_string(::getpid()) + "_" + GetParam().name);
    // Clears what an earlier run with the same process id may have left, since copy_file refuses
    // to overwrite.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The empty first entry must be passed over in favour of the second, and binary mode keeps the
    // CR LF endings as written. The temporary stream closes at the end of the statement, so the
    // file is complete before the host starts.
    std::ofstream(dir / "vornek_j2534.cfg", std::ios::binary)
        << "# written by the test\r\ndevice =\r\ndevice = " << target << "\r\n";

    fs::copy_file(built_dll(GetParam()), dir / "vornek_j2534.dll");
    expect_all_passed(run_host(GetParam(), "nameless", target, (dir / "vornek_j2534.dll").string()),
                      {"nameless open", "nameless open target", "close"});
    EXPECT_EQ(unit.connection_count(), 1u);

    // The configuration file is still beside this copy, so only the file name can lead to USB. The
    // connection count staying at 1 proves the TCP target was not tried.
    fs::copy_file(built_dll(GetParam()), dir / "vornek-usb.dll");
    expect_all_passed(run_host(GetParam(), "nameless", "usb", (dir / "vornek-usb.dll").string()),
                      {"nameless open"});
    EXPECT_EQ(unit.connection_count(), 1u);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineHost, ::testing::ValuesIn(kArches),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vornek::test
