#include "MemoryTuning.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora::platform {

void keepLargeBuffersForReuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0); // large blocks from the heap too, where freed ones are reused
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // One heap for every thread: a piece read, encoded or found on a worker thread and freed on
    // the window's thread is then reused by both, rather than kept apart in the worker's own.
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace velmora::platform
