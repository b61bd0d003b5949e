// The threads an offline render lends the engine (engine/render_workers.hpp): made once, kept
// for the whole render, and handed each step's tasks.
//
// Threads: the rendering thread calls forEach and runs tasks itself (slot 0); the workers (slots
// 1 .. N - 1) wait for a step, claim its tasks one at a time, in index order, and go back to
// waiting. A waiting thread polls for half a millisecond before it sleeps, since the next step
// usually follows sooner than a sleeping thread wakes; with more threads than cores, only briefly.
// Never lent to real-time processing: forEach waits for the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "render_workers.hpp"

namespace kantorel::tools {

// The machine's cores: what the render's --threads defaults to (at least 1).
int machineCores();

class RenderThreads final : public RenderWorkers {
public:
    // Starts threadCount - 1 workers (threadCount at least 1).
    explicit RenderThreads(int threadCount);
    // Stops and joins the workers. [the thread that made them]
    ~RenderThreads() override;
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;

    int threadCount() const override { return static_cast<int>(workers_.size()) + 1; }
    // [the rendering thread]
    void forEach(int count, RenderTask task, void* context) override;
    // [the rendering thread]
    void startInBackground(RenderTask task, void* context) override;
    void waitForBackground() override;

private:
    void work(int slot);
    // Claims and runs tasks of step `step` until none is left.
    void runTasks(uint32_t step, int slot);
    // Runs the background task if it is waiting for a thread.
    void runBackground(int slot);

    std::vector<std::thread> workers_;
    // The step in progress: its number (in the high 32 bits), its task count (16 bits) and the
    // next unclaimed task (16 bits), claimed together, so that a worker late for a step can never
    // claim a task of the next one.
    std::atomic<uint64_t> claim_{0};
    std::atomic<uint32_t> step_{0};  // the latest step, for the workers to wait on
    std::atomic<int> done_{0};       // tasks of the step that have returned
    std::atomic<bool> stopping_{false};
    // How long a waiting thread polls before it sleeps: long with a core for every thread.
    std::chrono::microseconds pollTime_;
    // Written before a step's claim_ and read only after a successful claim.
    RenderTask task_ = nullptr;
    void* context_ = nullptr;
    // The background task: idle, posted (for a worker to take), running, done; its task and
    // context are written before it is posted.
    enum Background : int { kIdle, kPosted, kRunning, kDone };
    std::atomic<int> background_{kIdle};
    RenderTask backgroundTask_ = nullptr;
    void* backgroundContext_ = nullptr;
};

}  // namespace kantorel::tools
