#include "FaultedInMemory.h"

#include <sys/mman.h>

namespace velmora::platform {

namespace {

char* allocate(std::size_t bytes) {
#ifdef MAP_POPULATE
    constexpr int kPopulate = MAP_POPULATE;
#else
    constexpr int kPopulate = 0;
#endif
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kPopulate,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

void release(char* data, std::size_t bytes) {
    munmap(data, bytes);
}

} // namespace

core::ByteAllocator faultedInMemory() {
    return {allocate, release};
}

} // namespace velmora::platform
