#include "MemoryTuning.h"

#include <cstdint>
#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace platform {

void keepLargeBuffersForReuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0); // large blocks from the heap too, where freed ones are reused
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // One heap for every thread: a piece read, encoded or found on a worker thread and freed on
    // the window's thread is then reused by both, rather than kept apart in the worker's own.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void prepareLargeBuffer(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (bytes < 4 * kHugePage)
        return;
    // The block goes back to the heap at once and the buffer is carved from the same addresses;
    // the advice stays with them.
    void* block = std::malloc(bytes + kHugePage);
    if (!block)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (start + bytes + kHugePage) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
#else
    (void)bytes;
#endif
}

} // namespace platform
