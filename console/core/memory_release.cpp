#include "core/memory_release.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's features

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrel {

void release_free_memory() {
#if defined(__GLIBC__)
    // Every arena, every whole free page (not only the top of the heap).
    malloc_trim(0);
#endif
}

void limit_heaps([[maybe_unused]] int count) {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, count);
#endif
}

namespace {

// Set while the program loads, before any thread exists: every program that
// links the console's core (the console, the report, their tests and
// benchmarks) runs with the console's heaps.
[[maybe_unused]] const bool heaps_limited = (limit_heaps(CONSOLE_HEAPS), true);

}  // namespace

}  // namespace ombrel
