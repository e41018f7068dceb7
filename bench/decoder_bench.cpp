// Throughput of FrameDecoder::push over a stream of 64-byte-payload frames with about
// 1% noise bytes between them, fed in 1500-byte chunks as a socket would deliver them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "protocol/frame.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek {
namespace {

constexpr std::size_t kFrames = 20000;
constexpr std::size_t kChunk = 1500;

struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t frames = 0;
};

Stream make_stream() {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution noise(0.01);
    Stream s;
    std::vector<std::uint8_t> payload(64);
    for (std::size_t i = 0; i < kFrames; ++i) {
        for (auto& b : payload) b = static_cast<std::uint8_t>(byte(rng));
        encode_frame_into(s.bytes, FrameKind::Event, static_cast<std::uint16_t>(i), 1, 0xE0,
                          payload);
        ++s.frames;
        // About one noise byte per 100 stream bytes; resynchronising must not lose a frame.
        for (int k = 0; k < 80; ++k)
            if (noise(rng)) s.bytes.push_back(static_cast<std::uint8_t>(byte(rng)));
    }
    return s;
}

void BM_DecoderPush(benchmark::State& state) {
    static const Stream stream = make_stream();
    std::vector<Frame> frames;
    std::size_t decoded = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        decoded = 0;
        for (std::size_t at = 0; at < stream.bytes.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, stream.bytes.size() - at);
            frames.clear();
            decoder.push({stream.bytes.data() + at, n}, frames);
            decoded += frames.size();
            benchmark::DoNotOptimize(frames.data());
        }
    }
    if (decoded != stream.frames) state.SkipWithError("decoder lost frames");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes.size()));
    state.counters["frames"] = static_cast<double>(decoded);
}
BENCHMARK(BM_DecoderPush)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornek

BENCHMARK_MAIN();
