// The privileged helper's side of saving the hosts file: the request loop it runs, with the
// administrator's rights, on the one path fixed in the program. It links the file layer and the
// protocol (HelperProtocol.h) and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace velmora::helper {

// A request's content may be at most this long; a longer or malformed request ends the helper.
inline constexpr std::uint64_t kMaxRequestContent = std::uint64_t{1} << 30;

// Whether window, the process that started this one, is still the window's alone: this
// process's parent, traced by no one, and not dumpable (the system then gives its /proc entries
// to the administrator), so no other process of the user can reach its pipes to the helper.
// One that was not so when the helper started cannot become so: no one may attach to it later.
bool windowIsPrivate(pid_t window);

// The helper's side: answers requests read from in on out until in closes, a save with
// saveHostsFile on path once its whole content has come and been checked, a recover with
// recoverInterruptedSave on path. Returns the helper's exit status: 0 once in closes, 2 on a
// malformed request or one whose content passes maxContent, 3 when a request failed in any
// other way (out of memory, say), 4 when window (unless 0) is not private (windowIsPrivate) at
// the start or before a request is acted on. In every case but an answered one, the file is as
// it was.
int serveSaveRequests(int in, int out, const std::string& path,
                      std::uint64_t maxContent = kMaxRequestContent, pid_t window = 0);

// Readies the helper's own process before its first request: resets the resource limits,
// priority, signal handling and file mode mask it inherited from whoever started it, and lets no
// terminal stop it.
void prepareHelperProcess();

} // namespace velmora::helper
