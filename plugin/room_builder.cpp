// The room builder of real-time processing (see room_builder.hpp for the hand-over).
#include "room_builder.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace kantorel {

uint64_t roomChangeDelayFrames(double sampleRate) {
    const double seconds = 0.2 * std::max(1.0, sampleRate / 48000.0);
    return static_cast<uint64_t>(std::llround(seconds * sampleRate));
}

#if defined(_WIN32)
WakeSignal::WakeSignal() : handle_(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr)) {}
WakeSignal::~WakeSignal() { CloseHandle(static_cast<HANDLE>(handle_)); }
void WakeSignal::post() noexcept { ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr); }
void WakeSignal::wait() noexcept { WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE); }
#else
WakeSignal::WakeSignal() { sem_init(&semaphore_, 0, 0); }
WakeSignal::~WakeSignal() { sem_destroy(&semaphore_); }
void WakeSignal::post() noexcept { sem_post(&semaphore_); }
void WakeSignal::wait() noexcept {
    while (sem_wait(&semaphore_) != 0) {
    }  // interrupted by a signal: wait again
}
#endif

#if defined(_WIN32)
ThreadScheduling ThreadScheduling::current() noexcept {
    return {0, GetThreadPriority(GetCurrentThread())};
}
void ThreadScheduling::followBelow() const noexcept {
    const int below = std::min(priority - 1, THREAD_PRIORITY_HIGHEST);
    SetThreadPriority(GetCurrentThread(), std::max(below, THREAD_PRIORITY_NORMAL));
}
#else
ThreadScheduling ThreadScheduling::current() noexcept {
    int policy = SCHED_OTHER;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &policy, &parameters);
    return {policy, parameters.sched_priority};
}
void ThreadScheduling::followBelow() const noexcept {
    sched_param parameters{};
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        parameters.sched_priority = std::max(sched_get_priority_min(policy), priority - 1);
        pthread_setschedparam(pthread_self(), policy, &parameters);  // refused: stays as it is
    } else {
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);  // never above the audio
    }
}
#endif

RoomBuilder::~RoomBuilder() { stop(); }

void RoomBuilder::start(ConvolutionReverb& playing, double sampleRate) {
    stop();
    prepareWorkArrays(playing);
    prepareWorkArrays(spare_);
    sampleRate_ = sampleRate;
    generation_ = 0;
    request_.store(0);
    slot_.store(kSlotWorker);
    stopping_.store(false);
    worker_ = std::thread(&RoomBuilder::work, this);
}

void RoomBuilder::stop() {
    if (!worker_.joinable()) return;
    stopping_.store(true);
    wake_.post();
    worker_.join();
}

uint32_t RoomBuilder::nextGeneration() noexcept {
    ++generation_;
    if (generation_ == kSlotWorker) ++generation_;  // after wrapping: 0 names the worker's slot
    return generation_;
}

void RoomBuilder::request(float size) noexcept {
    // Read at every request: a host may raise its audio thread after it has begun to process.
    const ThreadScheduling audio = ThreadScheduling::current();
    audioPolicy_.store(audio.policy);
    audioPriority_.store(audio.priority);
    const uint64_t generation = nextGeneration();
    request_.store(generation << 32 | std::bit_cast<uint32_t>(size), std::memory_order_release);
    wake_.post();
}

void RoomBuilder::cancel() noexcept {
    const uint64_t generation = nextGeneration();
    request_.store(generation << 32 | kNoBuild, std::memory_order_release);
}

bool RoomBuilder::land(ConvolutionReverb& room) noexcept {
    bool waited = false;
    for (;;) {
        const uint32_t ready = slot_.load(std::memory_order_acquire);
        if (ready == generation_) {
            std::swap(room, spare_);
            slot_.store(kSlotWorker, std::memory_order_release);
            return waited;
        }
        if (ready != kSlotWorker) {
            // An older build: back to the worker, which then builds the latest.
            slot_.store(kSlotWorker, std::memory_order_release);
            wake_.post();
            continue;
        }
        waited = true;
        slot_.wait(kSlotWorker, std::memory_order_acquire);
    }
}

void RoomBuilder::recycleStale() noexcept {
    const uint32_t ready = slot_.load(std::memory_order_acquire);
    if (ready == kSlotWorker || ready == generation_) return;
    slot_.store(kSlotWorker, std::memory_order_release);
    wake_.post();  // the worker may be waiting for the room to build the latest
}

void RoomBuilder::settle() noexcept {
    cancel();
    for (;;) {
        recycleStale();
        if (!busy_.load() && slot_.load() == kSlotWorker) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// [worker] Sleeps until woken; then, while it owns the second room and the latest request is
// one it has not built, builds it. A build that a newer request overtook is dropped and the
// latest settings are built next.
void RoomBuilder::work() {
    uint32_t built = 0;
    ThreadScheduling followed;  // the audio thread's, as last followed
    for (;;) {
        busy_.store(false);
        wake_.wait();
        busy_.store(true);
        for (;;) {
            if (stopping_.load()) return;
            if (slot_.load(std::memory_order_acquire) != kSlotWorker) break;  // not handed back
            const uint64_t request = request_.load(std::memory_order_acquire);
            const auto generation = static_cast<uint32_t>(request >> 32);
            const auto sizeBits = static_cast<uint32_t>(request);
            if (generation == built || sizeBits == kNoBuild) break;
            const ThreadScheduling audio{audioPolicy_.load(), audioPriority_.load()};
            if (audio.policy != followed.policy || audio.priority != followed.priority) {
                audio.followBelow();
                const ThreadScheduling worker = ThreadScheduling::current();
                workerPolicy_.store(worker.policy);
                workerPriority_.store(worker.priority);
                followed = audio;
            }
            if (const int64_t delayMs = buildDelayMs_.load(); delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            rebuildRoom(spare_, true, std::bit_cast<float>(sizeBits), sampleRate_, scratch_);
            built = generation;
            buildsFinished_.fetch_add(1);
            if (static_cast<uint32_t>(request_.load(std::memory_order_acquire) >> 32) != generation)
                continue;  // overtaken: the latest settings next
            slot_.store(generation, std::memory_order_release);
            slot_.notify_one();  // the audio thread may be waiting for a late build
            break;
        }
    }
}

}  // namespace kantorel
