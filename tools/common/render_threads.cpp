#include "render_threads.hpp"

#include <sched.h>

#include <stdexcept>

#include <immintrin.h>

namespace kantorel::tools {

namespace {

// Polls before a waiting thread sleeps: a few microseconds, about the gap between two steps of a
// render; any longer and a loaded machine loses the time to polling.
constexpr int kSpinRounds = 256;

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

RenderThreads::RenderThreads(int threadCount) {
    if (threadCount < 1) throw std::invalid_argument("a render needs at least one thread");
    workers_.reserve(static_cast<size_t>(threadCount - 1));
    for (int slot = 1; slot < threadCount; ++slot)
        workers_.emplace_back([this, slot] { work(slot); });
}

RenderThreads::~RenderThreads() {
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
    int done = done_.load();
    for (int round = 0; done != count && round < kSpinRounds; ++round) {
        _mm_pause();
        done = done_.load();
    }
    while (done != count) {
        done_.wait(done);
        done = done_.load();
    }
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

void RenderThreads::work(int slot) {
    uint32_t seen = 0;
    for (;;) {
        uint32_t step = step_.load();
        for (int round = 0; step == seen && round < kSpinRounds; ++round) {
            _mm_pause();
            step = step_.load();
        }
        if (step == seen) {
            step_.wait(seen);
            step = step_.load();
        }
        seen = step;
        if (stopping_.load()) return;
        runTasks(step, slot);
    }
}

}  // namespace kantorel::tools
