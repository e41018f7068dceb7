// Device::request round trip (PING, empty payload) over TcpLink against the simulated unit
// on 127.0.0.1, next to a raw blocking TCP echo of 16-byte messages on the same loopback.
// The request should cost at most about 1.5 echo round trips: the read loop has to wake as
// soon as the reply's bytes arrive, never at the end of a read slice.
// On a busy machine run it with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true; the ratio printed at the end uses the medians.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device.hpp"
#include "protocol/codes.hpp"
#include "tcp/socket_addr.hpp"
#include "tcp/tcp_link.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek {
namespace {

constexpr std::size_t kEchoSize = 16;

void set_nodelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recv_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A one-client echo server on 127.0.0.1 and a blocking client connected to it. The server
// thread ends when the client closes.
class EchoPair {
  public:
    EchoPair() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const auto* sa = reinterpret_cast<sockaddr*>(&a);
        if (listen_fd_ < 0 || ::bind(listen_fd_, sa, len) != 0 || ::listen(listen_fd_, 1) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        client_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_fd_ < 0 || ::connect(client_fd_, sa, len) != 0) return;
        const int server_fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (server_fd < 0) return;
        set_nodelay(client_fd_);
        set_nodelay(server_fd);
        server_ = std::thread([server_fd] {
            std::array<std::uint8_t, kEchoSize> buf{};
            while (recv_all(server_fd, buf.data(), buf.size()) &&
                   send_all(server_fd, buf.data(), buf.size())) {
            }
            ::close(server_fd);
        });
        ok_ = true;
    }
    ~EchoPair() {
        if (client_fd_ >= 0) ::close(client_fd_);
        if (server_.joinable()) server_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    EchoPair(const EchoPair&) = delete;
    EchoPair& operator=(const EchoPair&) = delete;

    bool ok() const { return ok_; }
    bool round_trip(std::array<std::uint8_t, kEchoSize>& msg) {
        return send_all(client_fd_, msg.data(), msg.size()) &&
               recv_all(client_fd_, msg.data(), msg.size());
    }

  private:
    int listen_fd_ = -1;
    int client_fd_ = -1;
    bool ok_ = false;
    std::thread server_;
};

void BM_RawEchoRoundTrip(benchmark::State& state) {
    EchoPair echo;
    if (!echo.ok()) {
        state.SkipWithError("loopback echo set-up failed");
        return;
    }
    std::array<std::uint8_t, kEchoSize> msg{};
    for (auto _ : state) {
        if (!echo.round_trip(msg)) {
            state.SkipWithError("echo failed");
            return;
        }
        ++msg[0];
    }
}
BENCHMARK(BM_RawEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DeviceRequestPing(benchmark::State& state) {
    sim::SimUnit unit;
    unit.on(cmd::PING, sim::Response::ok());
    if (!unit.listen_tcp().ok()) {
        state.SkipWithError("simulated unit did not listen");
        return;
    }
    auto sock = connect_tcp(SocketAddr::v4(127, 0, 0, 1, unit.port()));
    if (!sock) {
        state.SkipWithError(sock.error().c_str());
        return;
    }
    Device device(std::make_unique<TcpLink>(std::move(sock).value()));
    std::size_t since_clear = 0;
    for (auto _ : state) {
        auto r = device.request(0, cmd::PING, {}, 1000);
        if (!r) {
            state.SkipWithError("request failed");
            return;
        }
        // The unit logs every request; keep that log small so it does not skew the figure.
        if (++since_clear == 4096) {
            state.PauseTiming();
            unit.clear_requests();
            since_clear = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_DeviceRequestPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the console report and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            const std::string name = r.run_name.function_name;
            const bool median = r.aggregate_name == "median";
            if (!median && (!r.aggregate_name.empty() || medians_.count(name) > 0)) continue;
            if (median) medians_.insert(name);
            per_iter_us[name] =
                r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    std::map<std::string, double> per_iter_us;

  private:
    std::set<std::string> medians_;
};

}  // namespace
}  // namespace vornek

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vornek::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.per_iter_us;
    const auto echo = t.find("BM_RawEchoRoundTrip");
    const auto req = t.find("BM_DeviceRequestPing");
    if (echo != t.end() && req != t.end() && echo->second > 0)
        std::printf("raw echo %.2f us, Device::request %.2f us, ratio %.2f (target 1.5 or less)\n",
                    echo->second, req->second, req->second / echo->second);
    benchmark::Shutdown();
    return 0;
}
