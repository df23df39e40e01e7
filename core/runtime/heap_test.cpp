#include "core/runtime/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tidelark::runtime {
namespace {

// The thresholds are glibc's; a sanitizer brings an allocator of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_HEAP = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool GLIBC_HEAP = false;
#elif defined(__GLIBC__)
constexpr bool GLIBC_HEAP = true;
#else
constexpr bool GLIBC_HEAP = false;
#endif
#elif defined(__GLIBC__)
constexpr bool GLIBC_HEAP = true;
#else
constexpr bool GLIBC_HEAP = false;
#endif

// Resident memory of this process, in MB.
long resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

// A block written in full, so that all of it is resident, then freed.
void use_and_free(std::size_t bytes) {
    // volatile: the compiler must not drop a block nobody reads.
    auto* volatile block = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    std::free(block);
}

// With glibc's own thresholds, freeing a large block raises them to its size,
// and a smaller large block freed after it stays with the process (as the
// lists of a refresh did). Fixed, it goes back to the system.
TEST(Heap, ALargeBlockFreedAfterALargerOneGoesBack) {
    if (!GLIBC_HEAP) GTEST_SKIP() << "glibc's allocator only";
    fix_heap_thresholds();
    use_and_free(24u << 20);
    const long before = resident_mb();
    ASSERT_GE(before, 0);
    use_and_free(12u << 20);
    EXPECT_LT(resident_mb() - before, 4) << "MB kept of a freed 12 MB block";
}

// Small blocks freed below one still in use stay in the heap until it is
// told to give them back.
TEST(Heap, FreedSmallBlocksGoBackWhenReleased) {
    if (!GLIBC_HEAP) GTEST_SKIP() << "glibc's allocator only";
    fix_heap_thresholds();
    std::vector<std::string*> texts;
    for (int i = 0; i < 200'000; ++i) texts.push_back(new std::string(100, 'x'));
    auto* kept = new std::string(100, 'k');  // above them: the heap's top stays in use
    const long filled = resident_mb();
    for (std::string* text : texts) delete text;
    std::vector<std::string*>().swap(texts);
    release_freed_memory();
    EXPECT_LT(resident_mb(), filled - 20) << "of about 30 MB freed";
    delete kept;
}

}  // namespace
}  // namespace tidelark::runtime
