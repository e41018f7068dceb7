// PassThruReadMsgs draining RX_MSG events that the simulated unit streams on loopback as
// fast as the link takes them, 64 records per call.

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "j2534/passthru.hpp"
#include "tests/support/sim_unit.hpp"

namespace {

// CLOCK_THREAD_CPUTIME_ID counts the calling thread alone, so the sender thread's work and the
// time spent blocked in a read stay out of the difference between two readings.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ReadMsgsStream(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    vornek::sim::SimUnit unit;
    vornek::sim::install_default_answers(unit);
    if (!unit.listen_tcp().ok()) {
        state.SkipWithError("no listener");
        return;
    }
    std::string target = "127.0.0.1:" + std::to_string(unit.port());
    unsigned long device = 0, channel = 0;
    if (PassThruOpen(target.data(), &device) != STATUS_NOERROR ||
        PassThruConnect(device, CAN, 0, 500000, &channel) != STATUS_NOERROR) {
        state.SkipWithError("open or connect failed");
        return;
    }
    const vornek::Bytes frame{0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x0C, 0x1A, 0xF8, 0, 0, 0};
    std::vector<PASSTHRU_MSG> batch(64);
    std::uint64_t received = 0, lost_calls = 0;
    double cpu = 0;
    for (auto _ : state) {
        // The lambda captures by reference, so the join below has to come before the next
        // iteration starts another stream on the same unit.
        std::thread sender([&] { (void)unit.stream_rx(1, count, frame); });
        const double cpu_start = thread_cpu_seconds();
        std::uint64_t got = 0;
        int idle = 0;
        // Lost records would keep got below count for good, so 20 empty reads in a row also end
        // the loop, about 2 s at 100 ms each.
        while (got < count && idle < 20) {
            // n is the capacity on entry and the number of records read on return, so it has to be
            // set again for each call.
            unsigned long n = batch.size();
            const unsigned long st = PassThruReadMsgs(channel, batch.data(), &n, 100);
            if (st == ERR_BUFFER_OVERFLOW) ++lost_calls;
            idle = n == 0 ? idle + 1 : 0;
            got += n;
        }
        cpu += thread_cpu_seconds() - cpu_start;
        sender.join();
        received += got;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(received));
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    state.counters["reader_cpu_ns_per_msg"] =
        received ? cpu * 1e9 / static_cast<double>(received) : 0;
    // Records asked for over all iterations less those read: 3 iterations of 20000 with 59990 read
    // give 10.
    state.counters["missing"] = static_cast<double>(count * state.iterations() - received);
    state.counters["loss_reports"] = static_cast<double>(lost_calls);
    PassThruClose(device);
}
// The rate is based on wall time, since a reader blocked in a call uses no CPU time.
BENCHMARK(BM_ReadMsgsStream)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
