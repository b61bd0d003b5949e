// Room and output stage figures: room rebuilds, the per-sample room step, the partition step
// against this machine's memory bandwidth, whole-engine real-time factors and preparation; and
// the elementary functions per value, scalar against their 4- and 8-lane forms.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/render_threads.hpp"
#include "engine_workload.hpp"
#include "maths.hpp"
#include "organ_engine.hpp"
#include "parameters.hpp"
#include "vector_width.hpp"

using namespace kantorel;
using namespace kantorel::bench;

namespace {

// One whole build at a size and rate, as the room builder's worker runs it.
void BM_RebuildRoom(benchmark::State& state) {
    ConvolutionReverb room;
    const float size = static_cast<float>(state.range(0));
    const auto rate = static_cast<double>(state.range(1));
    rebuildRoom(room, true, size, rate);
    for (auto _ : state) {
        rebuildRoom(room, true, size, rate);
        benchmark::DoNotOptimize(room.partitionCount);
    }
    state.counters["partitions"] = room.partitionCount;
}
BENCHMARK(BM_RebuildRoom)
    ->ArgNames({"size", "rate"})
    ->Args({0, 48000})
    ->Args({33, 48000})
    ->Args({100, 44100})
    ->Args({100, 48000})
    ->Args({100, 96000})
    ->Args({100, 192000})
    ->Unit(benchmark::kMillisecond);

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
    auto engine = engineAsThePlugInMakesIt();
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

// An instance that plays nothing with the room on at size 100: what a silent track costs.
void BM_Idle(benchmark::State& state) { renderFigure(state, 0, 0, 100.0f); }
BENCHMARK(BM_Idle)->Unit(benchmark::kMillisecond);

void workloadFigure(benchmark::State& state, bool moving, uint32_t frames, double rate) {
    Workload workload(moving, rate);
    std::vector<float> left(frames), right(frames);
    // One second first, so that the moving pool has filled and reached its steady mix.
    const int64_t warmUpBlocks = static_cast<int64_t>(rate) / frames;
    for (int64_t b = 0; b < warmUpBlocks; ++b) workload.block(left.data(), right.data(), frames);
    // An iteration is about 0.1 s of audio.
    const int64_t blocks = std::max<int64_t>(1, static_cast<int64_t>(0.1 * rate) / frames);
    double voices = 0.0, releasing = 0.0;
    int64_t looks = 0;
    for (auto _ : state) {
        for (int64_t b = 0; b < blocks; ++b) workload.block(left.data(), right.data(), frames);
        benchmark::DoNotOptimize(left.data());
        state.PauseTiming();
        for (const Voice& voice : workload.engine->voices) {
            voices += voice.active ? 1.0 : 0.0;
            releasing += voice.active && voice.releasing ? 1.0 : 0.0;
        }
        ++looks;
        state.ResumeTiming();
    }
    state.counters["voices"] = voices / static_cast<double>(looks);
    state.counters["releasing"] = releasing / static_cast<double>(looks);
    state.counters["partitions"] = workload.engine->reverb.partitionCount;
    // Seconds of audio per second of work.
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(blocks * frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void workloadCases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"frames", "rate"});
    for (int64_t frames : {512, 64})
        for (int64_t rate : {44100, 48000, 96000}) bench->Args({frames, rate});
}

void BM_Held(benchmark::State& state) {
    workloadFigure(state, false, static_cast<uint32_t>(state.range(0)),
                   static_cast<double>(state.range(1)));
}
BENCHMARK(BM_Held)->Apply(workloadCases)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Moving(benchmark::State& state) {
    workloadFigure(state, true, static_cast<uint32_t>(state.range(0)),
                   static_cast<double>(state.range(1)));
}
BENCHMARK(BM_Moving)->Apply(workloadCases)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// An offline render's scaling: both workloads at 512 frames and 48 kHz with state.range(1)
// threads lent to the engine (1, 2 and the machine's cores) and the room at size state.range(2)
// (100, its default 33, or 0: off), in wall time. Each iteration renders 0.1 s on the threads
// and then the same 0.1 s of a twin workload on one thread: speedup is the median of those
// pairs' ratios, so that what a shared machine does to one of a pair it does about as much to
// the other. bits_agree is 1 when the first 1.5 s of the render are bit for bit those of the same
// workload on one thread.
std::vector<float> threadedOutput(bool moving, int threads, double seconds, float roomSize) {
    Workload workload(moving, 48000.0, roomSize > 0.0f, roomSize);
    tools::RenderThreads workers(threads);
    lendWorkers(*workload.engine, &workers);
    constexpr uint32_t kFrames = 512;
    const int64_t blocks = static_cast<int64_t>(seconds * 48000.0) / kFrames;
    std::vector<float> output(static_cast<size_t>(2 * blocks * kFrames));
    for (int64_t b = 0; b < blocks; ++b) {
        float* left = &output[static_cast<size_t>(2 * b * kFrames)];
        workload.block(left, left + kFrames, kFrames);
    }
    lendWorkers(*workload.engine, nullptr);
    return output;
}

void BM_Threads(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    const int threads = static_cast<int>(state.range(1));
    const auto roomSize = static_cast<float>(state.range(2));
    state.counters["bits_agree"] =
        threadedOutput(moving, threads, 1.5, roomSize) == threadedOutput(moving, 1, 1.5, roomSize)
            ? 1.0
            : 0.0;
    tools::RenderThreads workers(threads);
    Workload shared(moving, 48000.0, roomSize > 0.0f, roomSize),
        alone(moving, 48000.0, roomSize > 0.0f, roomSize);
    lendWorkers(*shared.engine, &workers);
    constexpr uint32_t kFrames = 512;
    std::vector<float> left(kFrames), right(kFrames);
    auto render = [&](Workload& workload, int64_t blocks) {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t b = 0; b < blocks; ++b) workload.block(left.data(), right.data(), kFrames);
        benchmark::DoNotOptimize(left.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    render(shared, 48000 / kFrames);
    render(alone, 48000 / kFrames);
    const int64_t blocks = 4800 / kFrames;  // about 0.1 s of audio an iteration
    std::vector<double> ratios;
    for (auto _ : state) {
        const double onThreads = render(shared, blocks);
        const double onOne = render(alone, blocks);
        state.SetIterationTime(onThreads);
        ratios.push_back(onOne / onThreads);
    }
    lendWorkers(*shared.engine, nullptr);
    std::sort(ratios.begin(), ratios.end());
    state.counters["speedup"] = ratios[ratios.size() / 2];
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(blocks * kFrames) / 48000.0,
                           benchmark::Counter::kIsIterationInvariantRate);
}
void threadCases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"moving", "threads", "room"});
    std::vector<int64_t> counts = {1, 2};
    if (tools::machineCores() > 2) counts.push_back(tools::machineCores());
    bench->ArgsProduct({{0, 1}, counts, {100, 33, 0}});
}
BENCHMARK(BM_Threads)
    ->Apply(threadCases)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// Both workloads at 512 frames and 48 kHz with the pool renderer's lane loops capped at
// state.range(1) voices per vector: 1 (voice by voice), 4 (AVX2) or 8 (AVX-512); a width the
// processor lacks is skipped.
void BM_Width(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(1));
    limitVectorLanes(lanes);
    if (vectorLanes() != lanes) {
        state.SkipWithError("the processor lacks this width");
        limitVectorLanes(8);
        return;
    }
    state.range(0) == 0 ? workloadFigure(state, false, 512, 48000.0)
                        : workloadFigure(state, true, 512, 48000.0);
    limitVectorLanes(8);
}
BENCHMARK(BM_Width)
    ->ArgNames({"moving", "lanes"})
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// What one partition step reads: both channels' partition spectra and the delay line of input
// spectra, 513 complex doubles per partition each.
double partitionStepBytes(const ConvolutionReverb& room) {
    return 3.0 * room.partitionCount * kSpectrumDoubles * static_cast<double>(sizeof(double));
}

// Streams through a 512 MB array so that nothing of the room stays in the caches.
double evictCaches(std::vector<double>& buffer) {
    double sum = 0.0;
    for (size_t i = 0; i < buffer.size(); i += 8) sum += buffer[i];
    return sum;
}

// One partition step (transform, the multiply-adds over every partition, two inverse
// transforms) at size 100 and a rate (state.range(0)), the room's arrays warm from the previous
// step (range(1) == 0) or evicted from the caches before every step (range(1) == 1). The
// bytes_per_second counter is what the step reads per second of its run; core_share is the
// share of one core the steps of a second of audio take (a step every 512 samples).
void BM_PartitionStep(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const bool cold = state.range(1) != 0;
    auto room = std::make_unique<ConvolutionReverb>();
    rebuildRoom(*room, true, 100.0f, rate);
    uint32_t noise = 1;
    for (double& x : room->inputBuffer) x = bipolar(nextRandom(noise));
    processPartition(*room);
    std::vector<double> flush(cold ? (512u << 20) / sizeof(double) : 0, 1.0);
    for (auto _ : state) {
        if (cold) benchmark::DoNotOptimize(evictCaches(flush));
        const auto start = std::chrono::steady_clock::now();
        processPartition(*room);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(room->wetOut[0].data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    const double bytes = partitionStepBytes(*room);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["partitions"] = room->partitionCount;
    state.counters["MB_per_step"] = bytes / 1e6;
    state.counters["core_share"] =
        benchmark::Counter(kRoomBlock / rate, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_PartitionStep)
    ->ArgNames({"rate", "cold"})
    ->Args({48000, 0})
    ->Args({96000, 0})
    ->Args({192000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Each cold step costs a pass over 512 MB first: a fixed count keeps the run short.
BENCHMARK(BM_PartitionStep)
    ->ArgNames({"rate", "cold"})
    ->Args({48000, 1})
    ->Args({96000, 1})
    ->Args({192000, 1})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// This machine's bandwidth for one core reading a stream of doubles (state.range(0) MB; 16 MB is
// about one step's reads at 48 kHz, 512 MB is out of every cache), four sums of four lanes.
__attribute__((target("avx2"))) double sumDoubles(const double* data, size_t count) {
    __m256d a = _mm256_setzero_pd(), b = a, c = a, d = a;
    for (size_t i = 0; i + 16 <= count; i += 16) {
        a = _mm256_add_pd(a, _mm256_loadu_pd(data + i));
        b = _mm256_add_pd(b, _mm256_loadu_pd(data + i + 4));
        c = _mm256_add_pd(c, _mm256_loadu_pd(data + i + 8));
        d = _mm256_add_pd(d, _mm256_loadu_pd(data + i + 12));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(_mm256_add_pd(a, b), _mm256_add_pd(c, d)));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

void BM_MemoryRead(benchmark::State& state) {
    const size_t count = (static_cast<size_t>(state.range(0)) << 20) / sizeof(double);
    std::vector<double> data(count, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(sumDoubles(data.data(), count));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * sizeof(double)));
}
BENCHMARK(BM_MemoryRead)->ArgName("MB")->Arg(16)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
    auto engine = engineAsThePlugInMakesIt();
    prepare(*engine, 48000.0);
    for (auto _ : state) {
        prepare(*engine, 48000.0);
        benchmark::DoNotOptimize(engine->reverb.partitionCount);
    }
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

// The elementary functions over a block of values from their engine ranges: the scalar form per
// value, the 4-lane form under AVX2 and the 8-lane form under AVX-512 (skipped where the CPU has
// none). per_value is the time of one value. In bench_engine_std_maths the lane forms are loops
// over the standard functions.
enum class Elementary { kSin, kExp2, kExp, kTanh };

using Double4 = double __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));

template <Elementary F, typename Lanes>
__attribute__((always_inline)) inline void laneBlock(const double* in, double* out, int count) {
    constexpr int kLanes = static_cast<int>(sizeof(Lanes) / sizeof(double));
    for (int i = 0; i + kLanes <= count; i += kLanes) {
        Lanes x, r;
        std::memcpy(&x, in + i, sizeof x);
        if constexpr (F == Elementary::kSin) maths::sin(x, r);
        if constexpr (F == Elementary::kExp2) maths::exp2(x, r);
        if constexpr (F == Elementary::kExp) maths::exp(x, r);
        if constexpr (F == Elementary::kTanh) maths::tanh(x, r);
        std::memcpy(out + i, &r, sizeof r);
    }
}

template <Elementary F>
__attribute__((noinline)) void scalarBlock(const double* in, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        if constexpr (F == Elementary::kSin) out[i] = maths::sin(in[i]);
        if constexpr (F == Elementary::kExp2) out[i] = maths::exp2(in[i]);
        if constexpr (F == Elementary::kExp) out[i] = maths::exp(in[i]);
        if constexpr (F == Elementary::kTanh) out[i] = maths::tanh(static_cast<float>(in[i]));
    }
}

template <Elementary F>
__attribute__((noinline, target("avx2"))) void block4(const double* in, double* out, int count) {
    laneBlock<F, Double4>(in, out, count);
}

template <Elementary F>
__attribute__((noinline, target("avx512f"))) void block8(const double* in, double* out, int count) {
    laneBlock<F, Double8>(in, out, count);
}

template <Elementary F>
void BM_Elementary(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    if ((lanes == 4 && !__builtin_cpu_supports("avx2")) ||
        (lanes == 8 && !__builtin_cpu_supports("avx512f"))) {
        state.SkipWithError("this CPU lacks the vector extension");
        return;
    }
    constexpr int kCount = 4096;
    const double low = F == Elementary::kSin ? -1e6 : F == Elementary::kExp ? -100.0 : -6.0;
    const double high = F == Elementary::kSin ? 1e6 : F == Elementary::kExp ? 3.0 : 6.0;
    std::mt19937_64 generator(5);
    std::uniform_real_distribution<double> uniform(low, high);
    std::vector<double> in(kCount), out(kCount);
    for (double& x : in)
        x = F == Elementary::kTanh ? static_cast<float>(uniform(generator)) : uniform(generator);
    for (auto _ : state) {
        if (lanes == 1) scalarBlock<F>(in.data(), out.data(), kCount);
        if (lanes == 4) block4<F>(in.data(), out.data(), kCount);
        if (lanes == 8) block8<F>(in.data(), out.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(
        kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Elementary<Elementary::kSin>)->ArgName("lanes")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_Elementary<Elementary::kExp2>)->ArgName("lanes")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_Elementary<Elementary::kExp>)->ArgName("lanes")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_Elementary<Elementary::kTanh>)->ArgName("lanes")->Arg(1)->Arg(4)->Arg(8);

}  // namespace
