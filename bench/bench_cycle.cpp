// The whole processing cycle (run, with 512-frame blocks at 48 kHz) against the engine's own
// render of the same blocks on the same engine state, so that what the cycle adds (stop
// switching, cell loads, room test, event walk, held-key count) shows as the difference.
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "kantorel.hpp"
#include "plugin.hpp"

using namespace kantorel;

namespace {

constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

kit::MidiEvent noteOnEvent(uint32_t frame, uint8_t key) {
    kit::MidiEvent event;
    event.frame = frame;
    event.size = 3;
    event.data[0] = 0x90;
    event.data[1] = key;
    event.data[2] = 100;
    return event;
}

// A plug-in at 48 kHz with the first `stops` stops drawn (Pryncypał alone when 1), room size
// 100, and `keys` keys held from C2 upward, after one block that pressed them.
struct Setup {
    kit::PluginInstance instance{kBlock, kRate};
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);

    Setup(int32_t stops, int32_t keys) {
        for (uint32_t stop = 0; stop < kStopCount; ++stop) {
            const bool drawn = stops == 1 ? stop == 1 : static_cast<int32_t>(stop) < stops;
            instance.setParameterValue(stop, drawn ? 1.0f : 0.0f);
        }
        instance.setParameterValue(kParameterReverbSize, 100.0f);
        instance.activate();
        std::vector<kit::MidiEvent> events;
        for (int32_t key = 0; key < keys; ++key)
            events.push_back(noteOnEvent(0, static_cast<uint8_t>(36 + key)));
        run(events.data(), static_cast<uint32_t>(events.size()));
        run(nullptr, 0);  // the room rebuild of the first block is behind us
    }

    void run(const kit::MidiEvent* events, uint32_t count) {
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, kBlock, events, count);
    }

    OrganEngine& engine() { return static_cast<Kantorel&>(instance.plugin()).engine(); }

    int32_t voices() {
        int32_t count = 0;
        for (const Voice& voice : engine().voices) count += voice.active ? 1 : 0;
        return count;
    }
};

void report(benchmark::State& state, Setup& setup) {
    state.counters["voices"] = setup.voices();
    // Seconds of audio per second of work.
    state.counters["realtime_factor"] =
        benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void cycle(benchmark::State& state, int32_t stops, int32_t keys) {
    Setup setup(stops, keys);
    for (auto _ : state) {
        setup.run(nullptr, 0);
        benchmark::DoNotOptimize(setup.left.data());
    }
    report(state, setup);
}

void engineRender(benchmark::State& state, int32_t stops, int32_t keys) {
    Setup setup(stops, keys);
    for (auto _ : state) {
        render(setup.engine(), setup.left.data(), setup.right.data(), kBlock);
        benchmark::DoNotOptimize(setup.left.data());
    }
    report(state, setup);
}

// With events: every block presses one key and lets another go, and a stop cell flips every
// eighth block, so the event walk splits the block and the stop switching does real work.
void cycleWithTraffic(benchmark::State& state) {
    Setup setup(kStopCount, 24);
    uint32_t block = 0;
    for (auto _ : state) {
        const auto key = static_cast<uint8_t>(70 + block % 8);
        kit::MidiEvent events[2] = {noteOnEvent(100, key),
                                    noteOnEvent(300, static_cast<uint8_t>(70 + (block + 4) % 8))};
        events[1].data[2] = 0;  // note off
        if (block % 8 == 0) setup.instance.setParameterValue(15, block % 16 == 0 ? 0.0f : 1.0f);
        setup.run(events, 2);
        benchmark::DoNotOptimize(setup.left.data());
        ++block;
    }
    report(state, setup);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The two measured side by side on one engine, alternating which goes first, so that a busy
// machine slows both alike: cycle_over_render is the cycle's time over render's (1.0 = no cost).
void cycleOverRender(benchmark::State& state, int32_t stops, int32_t keys) {
    Setup setup(stops, keys);
    double cycleSeconds = 0.0;
    double renderSeconds = 0.0;
    bool cycleFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const double start = threadSeconds();
            if ((turn == 0) == cycleFirst) {
                setup.run(nullptr, 0);
                cycleSeconds += threadSeconds() - start;
            } else {
                render(setup.engine(), setup.left.data(), setup.right.data(), kBlock);
                renderSeconds += threadSeconds() - start;
            }
            benchmark::DoNotOptimize(setup.left.data());
        }
        cycleFirst = !cycleFirst;
    }
    state.counters["voices"] = setup.voices();
    state.counters["cycle_over_render"] = renderSeconds > 0.0 ? cycleSeconds / renderSeconds : 0.0;
    state.counters["cycle_realtime_factor"] =
        cycleSeconds > 0.0 ? static_cast<double>(state.iterations()) * kBlock / kRate / cycleSeconds
                           : 0.0;
}

void BM_CycleOverRenderFullOrgan(benchmark::State& state) {
    cycleOverRender(state, kStopCount, 32);
}
void BM_CycleOverRenderOneStop(benchmark::State& state) { cycleOverRender(state, 1, 4); }
BENCHMARK(BM_CycleOverRenderFullOrgan)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CycleOverRenderOneStop)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_CycleFullOrgan(benchmark::State& state) { cycle(state, kStopCount, 32); }
void BM_RenderFullOrgan(benchmark::State& state) { engineRender(state, kStopCount, 32); }
void BM_CycleOneStop(benchmark::State& state) { cycle(state, 1, 4); }
void BM_RenderOneStop(benchmark::State& state) { engineRender(state, 1, 4); }
void BM_CycleFullOrganWithTraffic(benchmark::State& state) { cycleWithTraffic(state); }

// Pairs run one after the other and repeated, so a busy machine affects both alike.
BENCHMARK(BM_CycleFullOrgan)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_RenderFullOrgan)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_CycleOneStop)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_RenderOneStop)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_CycleFullOrganWithTraffic)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
