#include "core/memory_release.h"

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

}  // namespace ombrel
