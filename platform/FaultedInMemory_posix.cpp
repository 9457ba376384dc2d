#include "FaultedInMemory.h"

#include "KeptThreads.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace velmora::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Below this, one thread faults a block in alone.
constexpr std::size_t kSharedFrom = std::size_t{16} << 20;

// Faults length bytes at p in, a big block on two threads side by side, each taking the next
// huge page left, so that one the other core holds up leaves the rest to the other. On a virtual
// machine whose host takes back the memory the system has long had free, each fresh huge page
// costs the host a fault of its own, and two cores take them at once: 70 MB in 68 to 87 ms on
// one thread, 33 to 55 ms on two.
void faultIn(char* p, std::size_t length) {
#ifdef MADV_POPULATE_WRITE // Linux 5.14 on; else faulted in as written
    if (length < kSharedFrom) {
        madvise(p, length, MADV_POPULATE_WRITE);
        return;
    }
    std::atomic<std::size_t> next = 0;
    core::KeptThreads::shared().runParts(2, [&](std::size_t) {
        for (std::size_t at; (at = next.fetch_add(kHugePage)) < length;)
            madvise(p + at, std::min(kHugePage, length - at), MADV_POPULATE_WRITE);
    });
#else
    (void)p;
    (void)length;
#endif
}

// A block of a huge page or more goes into huge pages where the system lends them (on this
// project's kind of virtual machine a fresh small page costs about 8 µs to write the first time,
// even after MAP_POPULATE; a huge page's first write costs about what its later ones do), and is
// faulted in with one call. The mapping is made a huge page longer, so that its huge pages can
// start on a boundary; what is kept before and after them is unmapped.
char* allocate(std::size_t bytes, bool faultNow) {
    if (bytes < kHugePage) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned != start)
        munmap(raw, aligned - start);
    if (const std::size_t after = start + length + kHugePage - (aligned + length); after != 0)
        munmap(reinterpret_cast<void*>(aligned + length), after);
    auto* p = reinterpret_cast<char*>(aligned);
    // A last huge page the bytes fill half of or less stays in small pages, faulted in as far as
    // the bytes go: as a huge page it would hold up to 2 MiB the file does not need, for at most
    // 256 faults saved.
    const std::size_t whole = bytes / kHugePage * kHugePage;
    const bool smallTail = bytes - whole <= kHugePage / 2;
    const std::size_t huge = smallTail ? whole : length;
#ifdef MADV_HUGEPAGE
    madvise(p, huge, MADV_HUGEPAGE); // a hint: without huge pages the block still works
    if (huge < length)
        madvise(p + huge, length - huge, MADV_NOHUGEPAGE);
#endif
    constexpr std::size_t kPage = 4096;
    if (faultNow)
        faultIn(p, smallTail ? (bytes + kPage - 1) / kPage * kPage : length);
    else if (smallTail && bytes > whole) // else a fault each small page as it is written
        faultIn(p + whole, (bytes - whole + kPage - 1) / kPage * kPage);
    return p;
}

char* allocateFaultedIn(std::size_t bytes) {
    return allocate(bytes, true);
}

char* allocateFaultedAsWritten(std::size_t bytes) {
    return allocate(bytes, false);
}

void release(char* data, std::size_t bytes) {
    const std::size_t length =
        bytes < kHugePage ? bytes : (bytes + kHugePage - 1) / kHugePage * kHugePage;
    munmap(data, length);
}

} // namespace

core::ByteAllocator faultedInMemory() {
    return {allocateFaultedIn, release};
}

core::ByteAllocator memoryFaultedAsWritten() {
    return {allocateFaultedAsWritten, release};
}

} // namespace velmora::platform
