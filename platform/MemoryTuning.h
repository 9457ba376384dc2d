// How the program asks the C library for memory.
#pragma once

namespace velmora::platform {

// Keeps freed large buffers for reuse instead of returning them to the system, in one heap that
// every thread shares. A million-line hosts file needs buffers of tens of megabytes on every
// save; fresh pages cost a fault each, which on virtual machines makes up most of a save's time.
void keepLargeBuffersForReuse();

} // namespace velmora::platform
