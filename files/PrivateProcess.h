// The window keeps pipes to the helper that saves with the administrator's rights for as long as
// it runs; no other process of the user may reach them.
#pragma once

namespace velmora::files {

// Makes this process not dumpable: its /proc entries (open descriptors, memory, environment)
// become the administrator's, no process of the same user may trace it, and it leaves no core
// dump. Call before any thread starts; cheap to call again. False where the system refused.
bool makeProcessPrivate();

} // namespace velmora::files
