// Memory for the hosts file's bytes that comes faulted in at once: on virtual machines a page
// touched for the first time costs a fault of its own (10 to 80 µs), several times what
// asking for all of them in one call does.
#pragma once

#include "HostsLines.h"

namespace velmora::platform {

core::ByteAllocator faultedInMemory();

// The same memory with its huge pages faulted in as they are first written, rather than at once
// (a last huge page kept in small pages is still faulted in at once): for a block written whole
// on two threads side by side, as the file's bytes are read, each taking its own pages' faults
// while the other copies. Where the file is read in order, as faultedInMemory().
core::ByteAllocator memoryFaultedAsWritten();

} // namespace velmora::platform
