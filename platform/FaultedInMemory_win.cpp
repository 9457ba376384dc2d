#include "FaultedInMemory.h"

#include <windows.h>

namespace velmora::platform {

namespace {

// Windows has no call that faults fresh memory in at once; committed in one call, the pages
// come from the system's zeroed pages as they are first written.
char* allocate(std::size_t bytes) {
    return static_cast<char*>(
        VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void release(char* data, std::size_t) {
    VirtualFree(data, 0, MEM_RELEASE);
}

} // namespace

core::ByteAllocator faultedInMemory() {
    return {allocate, release};
}

} // namespace velmora::platform
