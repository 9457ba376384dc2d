#include "MemoryTuning.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#endif

namespace velmora::platform {

namespace {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
// Address space only: a page of it costs nothing until it is written.
constexpr std::size_t kHeapInHugePages = std::size_t{256} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Grows the heap once by a large block, marks it for huge pages and frees it: the C library
// keeps it as the heap's free top (nothing is trimmed below M_TRIM_THRESHOLD) and carves later
// blocks from it, each 2 MiB of it faulted in at once. The C library has no hook for the heap's
// own growth, so memory beyond this block comes in small pages as before.
void lendHeapHugePages() {
    void* block = std::malloc(kHeapInHugePages);
    if (block == nullptr)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + kHeapInHugePages) & ~(kHugePage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE); // a hint only
    std::free(block);
}
#endif

} // namespace

void keepLargeBuffersForReuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0); // large blocks from the heap too, where freed ones are reused
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // One heap for every thread: a piece read, encoded or found on a worker thread and freed on
    // the window's thread is then reused by both, rather than kept apart in the worker's own.
    mallopt(M_ARENA_MAX, 1);
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    lendHeapHugePages();
#endif
#endif
}

} // namespace velmora::platform
