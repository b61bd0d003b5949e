// process() as a live host feels it: the VST3 component in real-time processing, called once per
// block at the pace of the audio clock, each call timed on its own. Full organ (all 16 stops),
// 36 keys held so that the pool of 512 voices is full, room size 100, 48 kHz. The room is steady,
// automated (the size moved through the parameter queue every 50 ms, by 1 each time), or off.
//
// Each case runs KANTOREL_RT_SECONDS of audio (default 20) and reports the median, the 99th
// percentile and the worst call as a share of the block's duration, with the number of calls
// over 60 % and over 100 %. The calls are paced: the next one starts at its block's deadline,
// as a host's audio callback would, so that the room worker gets the time between blocks that it
// would get in a host. A call that overruns moves the schedule on, as a host's dropout does.
// The same shares of the calling thread's own CPU time (cpu_*) leave out the time the thread
// was preempted, which on a shared machine tells the plug-in's work from the neighbours'.
// With KANTOREL_RT_PRIORITY=1 the calling thread asks for SCHED_FIFO, as a host's audio thread
// has; the counter fifo says whether it got it. late_room_blocks counts the blocks in which a
// room change was due to land and the worker had not finished it, so that the call waited.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "component.hpp"
#include "editor_link.hpp"
#include "kantorel.hpp"
#include "vst3/host/vst3_test_host.hpp"

// No editor in this program.
kit::vst3::IPlugView* kit::vst3::createEditorView(EditorLink*) { return nullptr; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int16_t kFirstKey = 36;  // C2
constexpr int16_t kHeldKeys = 36;  // 16 stops x 36 keys asks for more than the 512 voices
// Host ids: the stops are 3..18, the room size 21, the room switch 22.
constexpr kit::vst3::ParamID kFirstStopId = 3;
constexpr kit::vst3::ParamID kRoomSizeId = 21;
constexpr kit::vst3::ParamID kRoomOnId = 22;
constexpr double kAutomationSeconds = 0.05;

enum class Room { steady, automated, off };

double secondsOfAudio() {
    if (const char* text = std::getenv("KANTOREL_RT_SECONDS")) {
        const double seconds = std::atof(text);
        if (seconds > 0.0) return seconds;
    }
    return 20.0;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Real-time priority for the calling thread when asked for; true when it is in force.
bool takeRealtimePriority() {
    const char* text = std::getenv("KANTOREL_RT_PRIORITY");
    if (text == nullptr || std::atoi(text) == 0) return false;
    sched_param parameters{};
    parameters.sched_priority = 70;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

// The calling thread's page faults and involuntary context switches so far.
struct ThreadEvents {
    long faults = 0;
    long preemptions = 0;
};
ThreadEvents threadEvents() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_minflt + usage.ru_majflt, usage.ru_nivcsw};
}

void dropRealtimePriority() {
    sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
}

double percentile(const std::vector<double>& sorted, double share) {
    const size_t index = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void BM_RealtimeProcess(benchmark::State& state, Room room) {
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const double blockSeconds = frames / kRate;
    const auto blockDuration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockSeconds));

    auto* component = new kit::vst3::Component();
    kit::vst3::ProcessSetup setup{kit::vst3::kRealtime, kit::vst3::kSample32, frames, kRate};
    component->setupProcessing(setup);
    component->setActive(1);
    component->setProcessing(1);
    auto* events = new vst3_test::EventList();
    auto* changes = new vst3_test::ParameterChanges();
    auto* output = new vst3_test::ParameterChanges();
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));

    // First block: every stop drawn, the room set, the keys pressed.
    for (kit::vst3::ParamID stop = 0; stop < 16; ++stop) changes->add(kFirstStopId + stop, 1.0);
    changes->add(kRoomOnId, room == Room::off ? 0.0 : 1.0);
    changes->add(kRoomSizeId, 1.0);
    for (int16_t key = kFirstKey; key < kFirstKey + kHeldKeys; ++key) events->noteOn(0, key);
    vst3_test::processBlock(component, left.data(), right.data(), frames, changes, output, events);
    changes->clear();
    events->events.clear();
    // Two seconds of audio, then time for the worker to finish the first room: the pool is full
    // and the room at size 100 plays when the timing starts.
    const int64_t warmUpBlocks = static_cast<int64_t>(2.0 / blockSeconds);
    for (int64_t block = 0; block < warmUpBlocks; ++block) {
        output->clear();
        vst3_test::processBlock(component, left.data(), right.data(), frames, nullptr, output,
                                nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const int64_t blocks = static_cast<int64_t>(secondsOfAudio() / blockSeconds);
    const int64_t automationSamples = static_cast<int64_t>(kAutomationSeconds * kRate);
    std::vector<double> shares, cpuShares;
    shares.reserve(static_cast<size_t>(blocks));
    cpuShares.reserve(static_cast<size_t>(blocks));
    const bool fifo = takeRealtimePriority();
    double busySeconds = 0.0;
    int64_t sizeMoves = 0;
    int64_t faultedBlocks = 0, preemptedBlocks = 0;
    double worstShare = 0.0;
    bool worstFaulted = false, worstPreempted = false;
    for (auto _ : state) {
        Clock::time_point deadline = Clock::now();
        int64_t nextMove = automationSamples;
        for (int64_t block = 0; block < blocks; ++block) {
            changes->clear();
            output->clear();
            const int64_t blockStart = block * frames;
            if (room == Room::automated && nextMove < blockStart + frames) {
                // Alternately 99 and 100: a move of 1, over the rebuild threshold of 0.5.
                ++sizeMoves;
                changes->add(kRoomSizeId, (sizeMoves % 2) != 0 ? 0.99 : 1.0,
                             static_cast<int32_t>(nextMove - blockStart));
                nextMove += automationSamples;
            }
            std::this_thread::sleep_until(deadline);
            const double cpuStart = threadCpuSeconds();
            const ThreadEvents eventsBefore = threadEvents();
            const Clock::time_point start = Clock::now();
            vst3_test::processBlock(component, left.data(), right.data(), frames, changes, output,
                                    nullptr);
            const Clock::time_point end = Clock::now();
            const ThreadEvents eventsAfter = threadEvents();
            cpuShares.push_back((threadCpuSeconds() - cpuStart) / blockSeconds);
            const bool faulted = eventsAfter.faults != eventsBefore.faults;
            const bool preempted = eventsAfter.preemptions != eventsBefore.preemptions;
            faultedBlocks += faulted ? 1 : 0;
            preemptedBlocks += preempted ? 1 : 0;
            benchmark::DoNotOptimize(left.data());
            const double seconds = std::chrono::duration<double>(end - start).count();
            busySeconds += seconds;
            shares.push_back(seconds / blockSeconds);
            if (seconds / blockSeconds > worstShare) {
                worstShare = seconds / blockSeconds;
                worstFaulted = faulted;
                worstPreempted = preempted;
            }
            deadline += blockDuration;
            if (end > deadline) deadline = end;  // overran: the host resumes from now
        }
        state.SetIterationTime(busySeconds);
    }
    if (fifo) dropRealtimePriority();

    std::vector<double> sorted = shares;
    std::sort(sorted.begin(), sorted.end());
    const auto over = [&](double share) {
        return static_cast<double>(std::count_if(sorted.begin(), sorted.end(),
                                                 [share](double value) { return value > share; }));
    };
    state.counters["median_pct"] = 100.0 * percentile(sorted, 0.5);
    state.counters["p99_pct"] = 100.0 * percentile(sorted, 0.99);
    state.counters["worst_pct"] = 100.0 * sorted.back();
    state.counters["over_60pct"] = over(0.6);
    state.counters["over_100pct"] = over(1.0);
    std::sort(cpuShares.begin(), cpuShares.end());
    state.counters["cpu_median_pct"] = 100.0 * percentile(cpuShares, 0.5);
    state.counters["cpu_p99_pct"] = 100.0 * percentile(cpuShares, 0.99);
    state.counters["cpu_worst_pct"] = 100.0 * cpuShares.back();
    state.counters["fifo"] = fifo ? 1.0 : 0.0;
    // Blocks in which the thread took a page fault or was preempted, and whether the worst was one.
    state.counters["faulted_blocks"] = static_cast<double>(faultedBlocks);
    state.counters["preempted_blocks"] = static_cast<double>(preemptedBlocks);
    state.counters["worst_faulted"] = worstFaulted ? 1.0 : 0.0;
    state.counters["worst_preempted"] = worstPreempted ? 1.0 : 0.0;
    state.counters["blocks"] = static_cast<double>(sorted.size());
    state.counters["size_moves"] = static_cast<double>(sizeMoves);
    // Blocks in which a room change was due and its build not finished: the cycle waited.
    state.counters["late_room_blocks"] = static_cast<double>(
        static_cast<const kantorel::Kantorel&>(component->pluginInstance().plugin())
            .lateRoomBlocks());

    events->release();
    changes->release();
    output->release();
    component->setProcessing(0);
    component->setActive(0);
    component->release();
}

// One timed run per block size, each call measured by the program itself.
void blockSizes(benchmark::internal::Benchmark* bench, std::initializer_list<int64_t> frames) {
    bench->ArgName("frames");
    for (const int64_t size : frames) bench->Arg(size);
    bench->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_RealtimeProcess, steady, Room::steady)->Apply([](auto* bench) {
    blockSizes(bench, {64, 256, 512});
});
BENCHMARK_CAPTURE(BM_RealtimeProcess, automated, Room::automated)->Apply([](auto* bench) {
    blockSizes(bench, {64, 256, 512});
});
BENCHMARK_CAPTURE(BM_RealtimeProcess, off, Room::off)->Apply([](auto* bench) {
    blockSizes(bench, {64});
});

}  // namespace
