// Memory for the hosts file's bytes that comes without a fault for each page: on virtual machines
// a page touched for the first time costs a fault of its own (10 to 80 µs), several times what
// a huge page or asking for all of them in one call does.
#pragma once

#include "HostsLines.h"

namespace velmora::platform {

// On Linux, huge pages where the system lends them, each faulted in as it is first written: the
// file is read into them on two threads side by side, each taking its own pages' faults while the
// other copies (a last huge page kept in small pages comes faulted in at once). On Windows, which
// reads the file in order, faulted in at once on two threads.
core::ByteAllocator fileBytesMemory();

} // namespace velmora::platform
