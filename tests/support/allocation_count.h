#pragma once
// Counts the program's heap allocations by replacing the global operator new and delete, so a
// benchmark can report allocations per operation. Include it in exactly one source file of a
// benchmark program (the replacement operators must be defined once).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quasar::testing {
// Allocations made so far by the whole program.
inline std::atomic<std::uint64_t> gAllocations{0};
} // namespace quasar::testing

// The replaced operators pair malloc with free themselves; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    quasar::testing::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
