#include "FaultedInMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmora::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A block of a huge page or more goes into huge pages where the system lends them (on this
// project's kind of virtual machine a fresh small page costs about 8 µs to write the first time,
// even after MAP_POPULATE; a huge page's first write costs about what its later ones do). The
// mapping is made a huge page longer, so that its huge pages can start on a boundary; what is
// kept before and after them is unmapped.
char* allocate(std::size_t bytes) {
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
#ifdef MADV_POPULATE_WRITE // Linux 5.14 on; else a fault each small page as it is written
    constexpr std::size_t kPage = 4096;
    if (smallTail && bytes > whole)
        madvise(p + whole, (bytes - whole + kPage - 1) / kPage * kPage, MADV_POPULATE_WRITE);
#endif
    return p;
}

void release(char* data, std::size_t bytes) {
    const std::size_t length =
        bytes < kHugePage ? bytes : (bytes + kHugePage - 1) / kHugePage * kHugePage;
    munmap(data, length);
}

} // namespace

core::ByteAllocator fileBytesMemory() {
    return {allocate, release};
}

} // namespace velmora::platform
