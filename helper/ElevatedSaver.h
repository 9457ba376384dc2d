// The window's side of saving the system's hosts file with the administrator's rights while
// the window runs as the user: a small helper, started once through pkexec, takes two kinds of
// request over a pipe: "replace the hosts file with these bytes if it is still as expected",
// and "see to a save of it that was cut short". The path is fixed in the helper
// (HelperServer.h); no request can name another file.
#pragma once

#include "HostsFile.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::helper {

// The helper starts at the first save and stays until the saver is gone.
class ElevatedSaver {
public:
    // command: the program and its arguments, e.g. pkexec and the installed helper.
    explicit ElevatedSaver(std::vector<std::string> command);
    ~ElevatedSaver();
    ElevatedSaver(const ElevatedSaver&) = delete;
    ElevatedSaver& operator=(const ElevatedSaver&) = delete;

    // Saves through the helper; whileWaiting runs now and then while the helper asks for the
    // password or works. Declined: the rights were not given (the helper is gone; the next
    // save asks again). NotStarted: the helper could not be started or ended before its first
    // answer; failedPath names the program (the one pkexec runs, or pkexec itself when that is
    // missing), error says why: the system's error (ENOENT, EACCES, EAGAIN, EMFILE...), or EIO
    // for one that ended with a status of its own. Failed with failedPath empty: a helper that
    // had answered before is gone.
    files::FileOutcome save(const files::FileState& expected, const files::ChunkSource& source,
                            const std::function<void()>& whileWaiting);

    // Asks the helper (started here if it is not running) to see to a save with the
    // administrator's rights that was cut short, as files::recoverInterruptedSave does; the
    // same outcomes as save, NotStarted included.
    files::FileOutcome recover(const std::function<void()>& whileWaiting);

private:
    bool start(files::FileOutcome& problem);
    void stop();
    files::FileOutcome lost();
    bool send(std::string_view bytes, const std::function<void()>& whileWaiting);
    files::FileOutcome answer(const std::function<void()>& whileWaiting);

    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
    bool answered_ = false; // the running helper has answered at least once
};

// The command the program uses: pkexec and the helper where the package installs it.
std::vector<std::string> elevatedSaveCommand();
// Makes every later elevatedSaveCommand() this one; for tests only, the program never calls it.
void setElevatedSaveCommand(std::vector<std::string> command);

} // namespace velmora::helper
