// Saving the system's hosts file with the administrator's rights while the window runs as the
// user: a small helper, started once through pkexec, takes one kind of request over a pipe:
// "replace the hosts file with these bytes if it is still as expected". The path is fixed in
// the helper; no request can name another file.
#pragma once

#include "HostsFile.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// A request's content may be at most this long; a longer or malformed request ends the helper.
// The words exchanged are in HelperProtocol.h.
inline constexpr std::uint64_t kMaxRequestContent = std::uint64_t{1} << 30;

// The helper's side: answers requests read from in on out until in closes, each with
// saveHostsFile on path. Returns the helper's exit status: 0 once in closes, 2 on a malformed
// request or one whose content passes maxContent, 3 when a save failed in any other way (out
// of memory, say). In every case but an answered one, the file is as it was.
int serveSaveRequests(int in, int out, const std::string& path,
                      std::uint64_t maxContent = kMaxRequestContent);

// Readies the helper's own process before its first request: resets the resource limits, signal
// handling and file mode mask it inherited from whoever started it.
void prepareHelperProcess();

// The window's side. The helper starts at the first save and stays until the saver is gone.
class ElevatedSaver {
public:
    // command: the program and its arguments, e.g. pkexec and the installed helper.
    explicit ElevatedSaver(std::vector<std::string> command);
    ~ElevatedSaver();
    ElevatedSaver(const ElevatedSaver&) = delete;
    ElevatedSaver& operator=(const ElevatedSaver&) = delete;

    // Saves through the helper; whileWaiting runs now and then while the helper asks for the
    // password or works. Declined: the rights were not given (the helper is gone; the next
    // save asks again). Failed with failedPath empty: the helper could not be reached.
    FileOutcome save(const FileState& expected, const ChunkSource& source,
                     const std::function<void()>& whileWaiting);

private:
    bool start();
    void stop();
    FileOutcome lost();

    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
};

// The command the program uses: pkexec and the helper where the package installs it.
std::vector<std::string> elevatedSaveCommand();
// Makes every later elevatedSaveCommand() this one; for tests only, the program never calls it.
void setElevatedSaveCommand(std::vector<std::string> command);

} // namespace platform
