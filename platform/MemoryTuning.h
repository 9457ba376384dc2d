// How the program asks the C library for memory.
#pragma once

#include <cstddef>

namespace platform {

// Keeps freed large buffers for reuse instead of returning them to the system. A million-line
// hosts file needs buffers of tens of megabytes on every save; fresh pages cost a fault each,
// which on virtual machines makes up most of a save's time.
void keepLargeBuffersForReuse();

// Readies heap memory for a buffer of about bytes that is about to be filled, so that it is
// backed by huge pages where the system offers them: a few faults instead of one every 4 KiB.
void prepareLargeBuffer(std::size_t bytes);

} // namespace platform
