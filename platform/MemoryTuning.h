// How the program asks the C library for memory.
#pragma once

namespace velmora::platform {

// Keeps freed large buffers for reuse instead of returning them to the system, in one heap that
// every thread shares, and lets the heap's fresh memory come in huge pages where the system
// lends them. A million-line hosts file needs buffers of megabytes a line's worth each (the
// list's layout, the results of a search, a save); on virtual machines a fresh small page costs
// a fault of several microseconds, which made up most of the start-up's and a save's time.
void keepLargeBuffersForReuse();

} // namespace velmora::platform
