// Memory for the hosts file's bytes that comes faulted in at once: on virtual machines a page
// touched for the first time costs a fault of its own (10 to 80 µs), several times what
// asking for all of them in one call does.
#pragma once

#include "HostsLines.h"

namespace velmora::platform {

core::ByteAllocator faultedInMemory();

} // namespace velmora::platform
