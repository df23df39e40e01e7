#pragma once
// How the program's heap hands freed memory back to the system.

namespace tidelark::runtime {

// Fixes the allocator's thresholds at the program's start. glibc raises both
// on its own after the first large block is freed (up to 32 MB for blocks
// served from the system directly and 64 MB kept free before giving any
// back): after a refresh had freed its first lists of a hundred thousand
// rows, memory freed later stayed with the program. Fixed, a block of 4 MB
// and more comes from the system and goes back when freed, and free memory
// beyond 1 MB at the top of a heap goes back at once. A feed's body (about
// 1 MB) still comes from the heap, so fetching does not map and unmap it.
void fix_heap_thresholds();

// Gives memory that was freed inside the heaps back to the system. Walking
// them takes milliseconds (up to about 9 after a first refresh): now and
// then, not after every free.
void release_freed_memory();

}  // namespace tidelark::runtime
