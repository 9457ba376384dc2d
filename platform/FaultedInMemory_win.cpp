#include "FaultedInMemory.h"

#include "KeptThreads.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace velmora::platform {

namespace {

// Below this, the pages are left to come as they are first written.
constexpr std::size_t kSharedFrom = std::size_t{16} << 20;

// Windows has no call that faults fresh memory in at once; committed in one call, the pages
// come from the system's zeroed pages as they are first written, a fault each. A big block is
// written once a page here, on two threads side by side, each taking the next MiB left, so that
// two cores take those faults.
char* allocate(std::size_t bytes) {
    auto* const p =
        static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (p == nullptr || bytes < kSharedFrom)
        return p;
    constexpr std::size_t kPage = 4096; // the smallest page: a write brings in the page it is in
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::atomic<std::size_t> next = 0;
    core::KeptThreads::shared().runParts(2, [&](std::size_t) {
        for (std::size_t at; (at = next.fetch_add(kPiece)) < bytes;) {
            volatile char* const from = p + at;
            const std::size_t size = std::min(kPiece, bytes - at);
            for (std::size_t page = 0; page < size; page += kPage)
                from[page] = 0;
        }
    });
    return p;
}

void release(char* data, std::size_t) {
    VirtualFree(data, 0, MEM_RELEASE);
}

} // namespace

core::ByteAllocator fileBytesMemory() {
    return {allocate, release};
}

} // namespace velmora::platform
