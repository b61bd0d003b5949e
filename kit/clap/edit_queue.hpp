// The editor's edits on their way to the host: begin, value and end of a gesture on a parameter,
// queued on the UI thread and handed to the host as parameter events by the next process or flush
// call. One producer (the UI thread), one consumer (whichever thread processes or flushes, never
// two at once); a fixed ring of atomics, so neither side waits, locks or allocates. A full ring
// drops the edit: the value is in the plug-in's cell already, only the host's record misses it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kit::clap {

struct Edit {
    enum class Kind : uint8_t { begin, value, end };
    Kind kind = Kind::value;
    uint32_t index = 0;  // parameter index
    double value = 0.0;  // plain, for Kind::value
};

class EditQueue {
public:
    static constexpr uint32_t kCapacity = 512;

    // [UI thread] false when the ring is full.
    bool push(const Edit& edit) noexcept {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
        edits_[tail % kCapacity] = edit;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // [audio thread, or the main thread while inactive] the oldest edit, without taking it.
    const Edit* front() const noexcept {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &edits_[head % kCapacity];
    }
    // [the consumer] takes the edit front() showed.
    void pop() noexcept {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

private:
    std::array<Edit, kCapacity> edits_{};
    std::atomic<uint32_t> head_{0};  // next to take; written by the consumer
    std::atomic<uint32_t> tail_{0};  // next to fill; written by the producer
};

}  // namespace kit::clap
