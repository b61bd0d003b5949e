// The room builder of real-time processing: a worker thread that the plug-in owns builds each
// new room (synthesis, normalisation, partition transforms) into a second ConvolutionReverb, and
// the audio thread swaps it in at the frame of the stream where the change lands (the plug-in's
// cycle decides that frame from the stream alone). The audio thread never locks or allocates
// here, and waits only when a build is late: it hands over through atomics and wakes the worker
// with a semaphore post.
//
// Hand-over. The request word packs a generation (high 32 bits) and the size to build (low 32
// bits, or kNoBuild). Only the audio thread writes it; every request or cancel takes a new
// generation, so a newer change supersedes whatever is queued or running. The slot word says who
// owns the second room: 0 the worker, otherwise the generation of the finished build that waits
// there for the audio thread. The worker publishes a build only if its generation is still the
// latest; the audio thread swaps it in only if no newer request came since, and otherwise hands
// the room back. So nothing queues up and a stale build never reaches the audio thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if !defined(_WIN32)
#include <semaphore.h>
#endif

#include "convolution_reverb.hpp"

namespace kantorel {

// Frames of the stream from the start of the block in which the cycle sees a room change to the
// first block that may land it: 0.2 s up to 48 kHz, and above it growing with the rate as the
// build's work does (0.4 s at 96 kHz). A build at size 100, the longest, takes 25 to 50 ms of
// wall time on the development machine at 48 kHz and twice that at 96 kHz, so the room is late
// only where the worker runs four or more times slower than there.
uint64_t roomChangeDelayFrames(double sampleRate);

// A thread's scheduling. The worker builds against a deadline, the frame where its change lands,
// so it runs one step below the audio thread when that one has a real-time (or raised) priority:
// above the machine's other work, never above the audio. Without the right to raise itself it
// stays as it is.
struct ThreadScheduling {
    int policy = 0;    // POSIX: SCHED_OTHER, SCHED_FIFO, SCHED_RR; unused on Windows
    int priority = 0;  // POSIX: the static priority; Windows: GetThreadPriority's
    // [any thread] The calling thread's: a system call that does not block.
    static ThreadScheduling current() noexcept;
    // [worker] Puts the calling thread one step below this when this is real-time or raised,
    // and at the normal priority otherwise.
    void followBelow() const noexcept;
};

// A counting semaphore whose post never blocks and takes no lock (a futex-backed POSIX
// semaphore, a Win32 semaphore on Windows).
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post() noexcept;  // [any thread]
    void wait() noexcept;  // [worker] sleeps until a post

private:
#if defined(_WIN32)
    void* handle_;
#else
    sem_t semaphore_;
#endif
};

class RoomBuilder {
public:
    RoomBuilder() = default;
    ~RoomBuilder();  // stops the worker
    RoomBuilder(const RoomBuilder&) = delete;
    RoomBuilder& operator=(const RoomBuilder&) = delete;

    // [activation] Starts the worker for rooms at this rate. Gives the playing room's and the
    // second room's work arrays their lengths, so that neither a swap nor the first partition
    // step of a swapped-in room allocates. Stops a running worker first.
    void start(ConvolutionReverb& playing, double sampleRate);
    // [activation, destruction] Stops and joins the worker. A build in progress is finished and
    // dropped; nothing is leaked. No-op when not running.
    void stop();
    // [activation or audio thread, never both at once] Whether start ran without a stop since.
    bool isRunning() const noexcept { return worker_.joinable(); }

    // [audio thread] Asks for a room switched on at this size (already in range). Supersedes any
    // earlier request; a build of it that is running will not be handed over.
    void request(float size) noexcept;
    // [audio thread] Drops any requested or running build: the room was switched off.
    void cancel() noexcept;
    // [audio thread] Swaps the build of the latest request into room (record contents swapped,
    // nothing allocated). When the worker has not finished it yet, waits until it has: the one
    // wait of the audio thread, for an overloaded machine, so that the room still lands where
    // the stream says. Returns true when it waited. Precondition: the latest call was request.
    bool land(ConvolutionReverb& room) noexcept;
    // [audio thread] Hands a finished build of an older request back to the worker, so that it
    // is free to build the next one.
    void recycleStale() noexcept;
    // [tests, fuzzing; never during run] Drops any requested or running build and returns once
    // the worker has nothing in hand, the thread kept: what a stop and a start leave.
    void settle() noexcept;

    // [any thread] Builds the worker has finished since start, stale ones included.
    uint64_t buildsFinished() const noexcept { return buildsFinished_.load(); }
    // [any thread] Whether a finished build waits for the audio thread.
    bool handOverWaiting() const noexcept { return slot_.load() != kSlotWorker; }
    // [audio thread] Whether the build of the latest request is finished and waits.
    bool latestReady() const noexcept { return slot_.load() == generation_; }
    // [tests] The worker sleeps this long before each build: a machine too slow for the room's
    // delay, on purpose.
    void delayBuilds(std::chrono::milliseconds delay) { buildDelayMs_.store(delay.count()); }
    // [tests] The worker's scheduling once it has built a room.
    ThreadScheduling workerScheduling() const noexcept {
        return {workerPolicy_.load(), workerPriority_.load()};
    }

private:
    static constexpr uint32_t kSlotWorker = 0;
    static constexpr uint32_t kNoBuild = 0xFFFFFFFFu;  // a NaN; sizes in range never have it

    void work();
    uint32_t nextGeneration() noexcept;

    ConvolutionReverb spare_;  // owned by the worker while slot_ is kSlotWorker
    ResponseScratch scratch_;  // [worker] kept, so that builds do not map and unmap megabytes
    double sampleRate_ = 48000.0;
    uint32_t generation_ = 0;  // [audio thread] the latest request's
    std::atomic<uint64_t> request_{0};
    std::atomic<uint32_t> slot_{kSlotWorker};
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> buildDelayMs_{0};
    // The audio thread's scheduling, read at each request, for the worker to follow; and the
    // worker's, as it left it.
    std::atomic<int> audioPolicy_{0}, audioPriority_{0};
    std::atomic<int> workerPolicy_{0}, workerPriority_{0};
    std::atomic<uint64_t> buildsFinished_{0};
    std::atomic<bool> busy_{false};  // the worker is awake: reading a request or building
    WakeSignal wake_;
    std::thread worker_;
};

}  // namespace kantorel
