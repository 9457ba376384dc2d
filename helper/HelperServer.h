// The privileged helper's side of saving the hosts file: the request loop it runs, with the
// administrator's rights, on the one path fixed in the program. It links the file layer and the
// protocol (HelperProtocol.h) and nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::helper {

// A request's content may be at most this long; a longer or malformed request ends the helper.
inline constexpr std::uint64_t kMaxRequestContent = std::uint64_t{1} << 30;

// The helper's side: answers requests read from in on out until in closes, a save with
// saveHostsFile on path once its whole content has come and been checked, a recover with
// recoverInterruptedSave on path. Returns the helper's exit status: 0 once in closes, 2 on a
// malformed request or one whose content passes maxContent, 3 when a request failed in any
// other way (out of memory, say). In every case but an answered one, the file is as it was.
int serveSaveRequests(int in, int out, const std::string& path,
                      std::uint64_t maxContent = kMaxRequestContent);

// Readies the helper's own process before its first request: resets the resource limits,
// priority, signal handling and file mode mask it inherited from whoever started it, and lets no
// terminal stop it.
void prepareHelperProcess();

} // namespace velmora::helper
