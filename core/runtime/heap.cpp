/*
 * Tunes and trims glibc's malloc heap; with any other C library both functions do nothing.
 */
#include "core/runtime/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tidelark::runtime {

void fix_heap_thresholds() {
#if defined(__GLIBC__)
    constexpr int FROM_THE_SYSTEM_AT = 4 << 20;
    constexpr int GIVEN_BACK_BEYOND = 1 << 20;
    // Setting a threshold also stops glibc from adjusting it by itself.
    mallopt(M_MMAP_THRESHOLD, FROM_THE_SYSTEM_AT);
    mallopt(M_TRIM_THRESHOLD, GIVEN_BACK_BEYOND);
#endif
}

void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tidelark::runtime
