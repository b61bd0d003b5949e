/*
 * Finds the processor's vector width once and caps it by a limit that tests can lower at any time.
 */
#include "vector_width.hpp"

#include <algorithm>
#include <atomic>

namespace kantorel {
namespace {
// 8 is the widest, so by default it caps nothing.
std::atomic<int> laneLimit{8};

int availableLanes() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return 8;
    return __builtin_cpu_supports("avx2") ? 4 : 1;
}
}  // namespace

int vectorLanes() {
    // Probed once, on the first call; with AVX2 only and the default limit, vectorLanes() gives
    // min(4, 8) = 4.
    static const int available = availableLanes();
    return std::min(available, laneLimit.load(std::memory_order_relaxed));
}

void limitVectorLanes(int lanes) { laneLimit.store(lanes, std::memory_order_relaxed); }

}  // namespace kantorel
