#include "FaultedInMemory.h"

#include "KeptThreads.h"

#include <windows.h>

namespace velmora::platform {

namespace {

// Below this, the pages are left to come as they are first written.
constexpr std::size_t kHalvedFrom = std::size_t{16} << 20;

// Windows has no call that faults fresh memory in at once; committed in one call, the pages
// come from the system's zeroed pages as they are first written, a fault each. A big block is
// written once a page now, in two halves side by side, so that two cores take those faults.
char* allocate(std::size_t bytes) {
    auto* const p =
        static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (p == nullptr || bytes < kHalvedFrom)
        return p;
    constexpr std::size_t kPage = 4096; // the smallest page: a write brings in the page it is in
    const std::size_t half = bytes / 2 / kPage * kPage;
    core::KeptThreads::shared().runParts(2, [&](std::size_t part) {
        volatile char* const from = p + part * half;
        const std::size_t size = part == 0 ? half : bytes - half;
        for (std::size_t at = 0; at < size; at += kPage)
            from[at] = 0;
    });
    return p;
}

void release(char* data, std::size_t) {
    VirtualFree(data, 0, MEM_RELEASE);
}

} // namespace

core::ByteAllocator faultedInMemory() {
    return {allocate, release};
}

} // namespace velmora::platform
