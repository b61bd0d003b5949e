#include "render_threads.hpp"

#include <sched.h>

#include <chrono>
#include <stdexcept>

#include <immintrin.h>

namespace kantorel::tools {

namespace {

// How long a waiting thread polls before it sleeps. A render's steps follow each other within
// a fraction of a millisecond (the calling thread's own part of a chunk: the room's per-sample
// work and the dynamics), and a sleeping thread can take longer than that to wake, above all on
// a virtual machine, whose idle cores the host must first schedule again. So with a core for
// every thread the threads poll through those gaps and sleep only when the render pauses. With
// more threads than cores a polling thread holds a core that another needs: there they poll
// only briefly (two threads polled for 0.5 ms made a render with 8 threads on 2 cores 1.7 times
// slower than one thread; polling for 20 us, 1.2 times faster).
constexpr auto kPollWithCores = std::chrono::microseconds(500);
constexpr auto kPollWithoutCores = std::chrono::microseconds(20);

// Polls until ready() or `time` has passed; true if ready.
template <typename Ready>
bool pollFor(std::chrono::microseconds time, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        for (int round = 0; round < 64; ++round) {
            if (ready()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

uint64_t claimWord(uint32_t step, int count, int next) {
    return (static_cast<uint64_t>(step) << 32) | (static_cast<uint64_t>(count) << 16) |
           static_cast<uint64_t>(next);
}

}  // namespace

int machineCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int cores = CPU_COUNT(&set);
        if (cores > 0) return cores;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

RenderThreads::RenderThreads(int threadCount)
    : pollTime_(threadCount <= machineCores() ? kPollWithCores : kPollWithoutCores) {
    if (threadCount < 1) throw std::invalid_argument("a render needs at least one thread");
    workers_.reserve(static_cast<size_t>(threadCount - 1));
    for (int slot = 1; slot < threadCount; ++slot)
        workers_.emplace_back([this, slot] { work(slot); });
}

RenderThreads::~RenderThreads() {
    waitForBackground();
    stopping_.store(true);
    step_.fetch_add(1);
    step_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void RenderThreads::forEach(int count, RenderTask task, void* context) {
    if (count <= 0) return;
    if (count > 0xFFFF || workers_.empty()) {
        for (int index = 0; index < count; ++index) task(context, index, 0);
        return;
    }
    task_ = task;
    context_ = context;
    done_.store(0);
    const uint32_t step = step_.load() + 1;
    claim_.store(claimWord(step, count, 0));
    step_.store(step);
    step_.notify_all();
    runTasks(step, 0);
    // What is left is running on workers: at most one task each.
    if (pollFor(pollTime_, [&] { return done_.load() == count; })) return;
    for (int done = done_.load(); done != count; done = done_.load()) done_.wait(done);
}

void RenderThreads::runTasks(uint32_t step, int slot) {
    uint64_t word = claim_.load();
    for (;;) {
        const int count = static_cast<int>((word >> 16) & 0xFFFF);
        const int next = static_cast<int>(word & 0xFFFF);
        if (static_cast<uint32_t>(word >> 32) != step || next >= count) return;
        if (!claim_.compare_exchange_weak(word, word + 1)) continue;
        task_(context_, next, slot);
        // The last task of a step wakes the caller, which may be asleep waiting for it.
        if (done_.fetch_add(1) + 1 == count) done_.notify_one();
        word = claim_.load();
    }
}

void RenderThreads::startInBackground(RenderTask task, void* context) {
    waitForBackground();
    if (workers_.empty()) {
        task(context, 0, 0);
        return;
    }
    backgroundTask_ = task;
    backgroundContext_ = context;
    background_.store(kPosted);
    // A new step with no tasks of its own wakes the workers; forEach's claims name their step, so
    // no worker mistakes this one for a step of tasks.
    step_.fetch_add(1);
    step_.notify_all();
}

void RenderThreads::waitForBackground() {
    if (background_.load() == kIdle) return;
    if (!pollFor(pollTime_, [&] { return background_.load() == kDone; }))
        for (int state = background_.load(); state != kDone; state = background_.load())
            background_.wait(state);
    background_.store(kIdle);
}

void RenderThreads::runBackground(int slot) {
    int posted = kPosted;
    if (!background_.compare_exchange_strong(posted, kRunning)) return;
    backgroundTask_(backgroundContext_, 0, slot);
    background_.store(kDone);
    background_.notify_all();
}

void RenderThreads::work(int slot) {
    uint32_t seen = 0;
    for (;;) {
        if (!pollFor(pollTime_, [&] { return step_.load() != seen; })) step_.wait(seen);
        const uint32_t step = step_.load();
        seen = step;
        if (stopping_.load()) return;
        runBackground(slot);
        runTasks(step, slot);
    }
}

}  // namespace kantorel::tools
