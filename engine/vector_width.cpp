#include "vector_width.hpp"

#include <atomic>

namespace kantorel {
namespace {
std::atomic<bool> wideAllowed{true};
}

bool useWideVectors() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && wideAllowed.load(std::memory_order_relaxed);
}

void allowWideVectors(bool allowed) { wideAllowed.store(allowed, std::memory_order_relaxed); }

}  // namespace kantorel
