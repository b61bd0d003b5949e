#include "vector_width.hpp"

#include <atomic>

namespace kantorel {
namespace {

std::atomic<VectorLevel> widestAllowed{VectorLevel::Avx512};

VectorLevel widestPresent() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return VectorLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
    return VectorLevel::Baseline;
}

}  // namespace

bool hasVectorLevel(VectorLevel level) {
    static const VectorLevel present = widestPresent();
    return level <= present;
}

VectorLevel vectorLevel() {
    static const VectorLevel present = widestPresent();
    const VectorLevel allowed = widestAllowed.load(std::memory_order_relaxed);
    return allowed < present ? allowed : present;
}

void limitVectorLevel(VectorLevel widest) {
    widestAllowed.store(widest, std::memory_order_relaxed);
}

bool useWideVectors() { return vectorLevel() >= VectorLevel::Avx2; }

void allowWideVectors(bool allowed) {
    limitVectorLevel(allowed ? VectorLevel::Avx512 : VectorLevel::Baseline);
}

}  // namespace kantorel
