// Device::request round trip (PING, empty payload) over TcpLink against the simulated unit
// on 127.0.0.1, next to a raw blocking TCP echo of 16-byte messages on the same loopback.
// The request should cost at most about 1.5 echo round trips: the read loop has to wake as
// soon as the reply's bytes arrive, never at the end of a read slice.
// BM_PairedRoundTrips alternates the two, one of each per iteration, so both see the same
// load; its counters are the medians of each kind and their ratio.
// On a virtual machine a wake-up across CPUs costs tens of microseconds, so an unpinned run
// mostly measures where the scheduler put the threads: pin it (taskset -c 2) to compare.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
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

// The simulated unit answering PING, and a Device linked to it over loopback TCP.
class PingLink {
  public:
    PingLink() {
        unit_.on(cmd::PING, sim::Response::ok());
        if (!unit_.listen_tcp().ok()) return;
        auto sock = connect_tcp(SocketAddr::v4(127, 0, 0, 1, unit_.port()));
        if (!sock) return;
        device_ = std::make_unique<Device>(std::make_unique<TcpLink>(std::move(sock).value()));
    }
    bool ok() const { return device_ != nullptr; }

    bool ping() {
        // The unit logs every request; keep that log small so it does not skew the figure.
        if (++since_clear_ == 4096) {
            unit_.clear_requests();
            since_clear_ = 0;
        }
        return device_->request(0, cmd::PING, {}, 1000).ok();
    }

  private:
    sim::SimUnit unit_;
    std::unique_ptr<Device> device_;
    std::size_t since_clear_ = 0;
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
    }
}
BENCHMARK(BM_RawEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DeviceRequestPing(benchmark::State& state) {
    PingLink link;
    if (!link.ok()) {
        state.SkipWithError("no link to the simulated unit");
        return;
    }
    for (auto _ : state) {
        if (!link.ping()) {
            state.SkipWithError("request failed");
            return;
        }
    }
}
BENCHMARK(BM_DeviceRequestPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

double median_us(std::vector<double>& v) {
    if (v.empty()) return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

void BM_PairedRoundTrips(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    EchoPair echo;
    PingLink link;
    if (!echo.ok() || !link.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::array<std::uint8_t, kEchoSize> msg{};
    std::vector<double> echo_us, request_us;
    const auto us_since = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        const bool echoed = echo.round_trip(msg);
        echo_us.push_back(us_since(t0));
        t0 = Clock::now();
        const bool answered = link.ping();
        request_us.push_back(us_since(t0));
        if (!echoed || !answered) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    const double e = median_us(echo_us);
    const double r = median_us(request_us);
    state.counters["echo_median_us"] = e;
    state.counters["request_median_us"] = r;
    state.counters["ratio"] = e > 0 ? r / e : 0;
}
BENCHMARK(BM_PairedRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vornek

BENCHMARK_MAIN();
