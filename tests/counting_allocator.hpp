// Replaces the global operator new and delete to count every allocation made through new, for
// the tests that show a path takes no memory. Include it from exactly one source file of a test
// program; that program then counts for its whole life. (malloc itself is not counted.)
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free themselves; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kantorel::testing {
inline std::atomic<long> allocationCount{0};
// The same count for the calling thread alone: what one thread allocated while others ran.
inline thread_local long threadAllocationCount = 0;
}  // namespace kantorel::testing

void* operator new(std::size_t size) {
    kantorel::testing::allocationCount.fetch_add(1);
    ++kantorel::testing::threadAllocationCount;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    kantorel::testing::allocationCount.fetch_add(1);
    ++kantorel::testing::threadAllocationCount;
    const std::size_t align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
