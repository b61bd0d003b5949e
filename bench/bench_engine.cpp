// Room and output stage figures: room rebuilds, the per-sample room step, whole-engine
// real-time factors and preparation.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "organ_engine.hpp"

using namespace kantorel;

namespace {

void BM_RebuildRoom(benchmark::State& state) {
    ConvolutionReverb room;
    const float size = static_cast<float>(state.range(0));
    rebuildRoom(room, true, size, 48000.0);
    for (auto _ : state) {
        rebuildRoom(room, true, size, 48000.0);
        benchmark::DoNotOptimize(room.partitionCount);
    }
    state.counters["partitions"] = room.partitionCount;
}
BENCHMARK(BM_RebuildRoom)->Arg(0)->Arg(33)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ProcessSample(benchmark::State& state) {
    ConvolutionReverb room;
    rebuildRoom(room, true, static_cast<float>(state.range(0)), 48000.0);
    uint32_t noise = 1;
    for (auto _ : state) {
        for (int i = 0; i < 512; ++i) {
            const WetPair wet = processSample(room, bipolar(nextRandom(noise)));
            benchmark::DoNotOptimize(wet);
        }
    }
    state.counters["partitions"] = room.partitionCount;
    state.counters["per_sample"] = benchmark::Counter(
        512, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessSample)->Arg(33)->Arg(100);

// Renders with `stops` stops drawn and `keys` keys held (from C2 upward), room at `size`.
void renderFigure(benchmark::State& state, int32_t stops, int32_t keys, float size) {
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged = {};
    for (int32_t stop = 0; stop < stops; ++stop)
        engine->stopEngaged[static_cast<size_t>(stop == 0 && stops == 1 ? 1 : stop)] = true;
    engine->reverb.size = size;
    prepare(*engine, 48000.0);
    for (int32_t k = 0; k < keys; ++k) {
        const int32_t key = 36 + k;
        engine->keyMap.held[static_cast<size_t>(key)] = 1;
        for (int32_t stop = 0; stop < kStopCount; ++stop) {
            if (!engine->stopEngaged[static_cast<size_t>(stop)]) continue;
            if (Voice* voice = firstFreeVoice(*engine)) startVoice(*engine, *voice, stop, key);
        }
    }
    int32_t sounding = 0;
    for (const Voice& voice : engine->voices) sounding += voice.active ? 1 : 0;
    constexpr uint32_t kBlock = 4800;  // 0.1 s
    std::vector<float> left(kBlock), right(kBlock);
    render(*engine, left.data(), right.data(), kBlock);
    for (auto _ : state) {
        render(*engine, left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = sounding;
    // Seconds of audio per second of work.
    state.counters["realtime_factor"] =
        benchmark::Counter(kBlock / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FullOrgan(benchmark::State& state) { renderFigure(state, kStopCount, 32, 100.0f); }
BENCHMARK(BM_FullOrgan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OneStopFourKeys(benchmark::State& state) { renderFigure(state, 1, 4, 100.0f); }
BENCHMARK(BM_OneStopFourKeys)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
    auto engine = std::make_unique<OrganEngine>();
    prepare(*engine, 48000.0);
    for (auto _ : state) {
        prepare(*engine, 48000.0);
        benchmark::DoNotOptimize(engine->reverb.partitionCount);
    }
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

}  // namespace
