// Pipe engine figures: table preparation, steady-state voice rendering per model, voice start.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "organ_engine.hpp"

using namespace kantorel;

namespace {

// One stop per model letter, in letter order A..H, J.
constexpr int32_t kStopOfModel[] = {1, 2, 8, 3, 9, 10, 12, 13, 14};

// Each iteration empties the cache and rebuilds tables for every stop and all 128 keys at the rate
// in range(0). The tables counter is the cache size after the last build.
void BM_PrepareTables(benchmark::State& state) {
    auto engine = std::make_unique<OrganEngine>();
    engine->sampleRate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        clear(engine->wavetableCache);
        for (int32_t stop = 0; stop < kStopCount; ++stop)
            for (int32_t key = 0; key < 128; ++key) prepareTables(*engine, stop, key);
        benchmark::DoNotOptimize(engine->wavetableCache.tables.size());
    }
    state.counters["tables"] = static_cast<double>(engine->wavetableCache.tables.size());
}
BENCHMARK(BM_PrepareTables)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// Steady state: a voice on key 60 after three seconds of sound (every envelope, the breathy one
// included, has settled), rendered in 1024-frame chunks.
void BM_RenderVoice(benchmark::State& state) {
    // DenseRange(0, 8) gives indices 0 to 8, one for each entry of kStopOfModel.
    const int32_t stop = kStopOfModel[state.range(0)];
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged = {};
    engine->stopEngaged[static_cast<size_t>(stop)] = true;
    prepare(*engine, 48000.0);
    Voice& voice = engine->voices[0];
    startVoice(*engine, voice, stop, 60);
    std::vector<float> left(kChunkFrames), right(kChunkFrames), send(kChunkFrames);
    // 141 chunks of 1024 frames are 144384 frames, just over 3 s at 48 kHz.
    for (int warm = 0; warm < 141; ++warm)
        renderVoice(voice, left.data(), right.data(), send.data(), kChunkFrames);
    for (auto _ : state) {
        renderVoice(voice, left.data(), right.data(), send.data(), kChunkFrames);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetLabel(std::string("model ") +
                   static_cast<char>(kStopTable[static_cast<size_t>(stop)].modelLetter));
    // Inverted, the rate becomes the time taken per frame of one voice.
    state.counters["per_voice_sample"] = benchmark::Counter(
        static_cast<double>(kChunkFrames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderVoice)->DenseRange(0, 8);

// Each iteration restarts voice 0. The stop cycles 0 to 15 through the & 15 mask, and the key runs
// 36 to 84 and then wraps back to 36.
void BM_StartVoice(benchmark::State& state) {
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged.fill(true);
    prepare(*engine, 48000.0);
    int32_t stop = 0;
    int32_t key = 36;
    for (auto _ : state) {
        startVoice(*engine, engine->voices[0], stop, key);
        benchmark::DoNotOptimize(engine->voices[0].level);
        stop = (stop + 1) & 15;
        key = key == 84 ? 36 : key + 1;
    }
}
BENCHMARK(BM_StartVoice);

}  // namespace
