// The system's DNS resolver keeps answers for a while; emptied after a save, a changed hosts
// file counts at once (Windows; browsers keep answers of their own).
#pragma once

#include <functional>

namespace velmora::files {

// Empties the resolver's cache; false where the system offers no way or the call fails.
bool flushDnsCache();

// Replaces what flushDnsCache does, for tests; an empty function gives the system's back.
void setDnsCacheFlusher(std::function<bool()> flusher);

} // namespace velmora::files
