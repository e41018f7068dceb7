// vornek_sim_unit: a simulated unit on loopback TCP (and a pseudo-terminal) until stopped.

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "tests/support/sim_unit.hpp"

namespace {

// With no flags, port 0 is passed on to listen_tcp and no pseudo-terminal is opened.
struct Options {
    std::uint16_t port = 0;
    bool pty = false;
};

constexpr const char* kUsage = "usage: vornek_sim_unit [--port N] [--pty]\n";

// Accepts plain decimal digits only, so a sign, a space or a hex prefix gives nullopt, as does
// empty text.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits cap the value at 99999, so the sum below cannot overflow. "70000" gets past this
    // test and fails the range check, while "000080" is refused for its length.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pty") {
            o.pty = true;
        } else if (arg == "--port" && i + 1 < argc) {
            // Taking the value advances i past it. A trailing --port with no value fails the i + 1
            // test and ends in the usage error; if the flag is repeated, the last port wins.
            auto port = parse_port(argv[++i]);
            if (!port) return std::nullopt;
            o.port = *port;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Returns the process exit status. The caller must already have blocked stop_signals, since
// threads inherit the mask of the thread that creates them and sigwait needs the signals blocked.
int run(const Options& o, sigset_t& stop_signals) {
    using vornek::sim::SimUnit;
    SimUnit tcp;
    vornek::sim::install_default_answers(tcp);
    if (auto s = tcp.listen_tcp(o.port); !s) {
        fmt::print(stderr, "cannot listen on 127.0.0.1:{}: {}\n", o.port, s.error());
        return 1;
    }
    fmt::print("simulated unit listening on 127.0.0.1:{}\n", tcp.port());

    // Declared outside the if so that the second unit lives until run returns, not just to the end
    // of that block.
    std::unique_ptr<SimUnit> pty;
    if (o.pty) {
        pty = std::make_unique<SimUnit>();
        vornek::sim::install_default_answers(*pty);
        if (auto s = pty->open_pty(); !s) {
            fmt::print(stderr, "cannot open a pseudo-terminal: {}\n", s.error());
            return 1;
        }
        fmt::print("simulated unit on pseudo-terminal {}\n", pty->pty_path());
    }
    // Stdout is fully buffered when it is a pipe or file, so without this flush a script waiting
    // for the port or path would see nothing while sigwait blocks.
    std::fflush(stdout);

    int signal_number = 0;
    // Either signal ends the wait and leads to exit status 0; the units are destroyed on return.
    sigwait(&stop_signals, &signal_number);
    fmt::print("simulated unit stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_args(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        // Status 2 marks a bad command line, apart from the 1 that run returns when a unit cannot
        // be opened.
        return 2;
    }
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never
    // reaches sigwait. Blocked before any thread starts, so only sigwait takes them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return run(*options, stop_signals);
}
