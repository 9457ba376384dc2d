// The window's side of saving the system's hosts file with the administrator's rights while
// the window runs as the user: a small helper, started once through pkexec, takes one kind of
// request over a pipe: "replace the hosts file with these bytes if it is still as expected".
// The path is fixed in the helper (HelperServer.h); no request can name another file.
#pragma once

#include "HostsFile.h"

#include <sys/types.h>

#include <functional>
#include <string>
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
    // save asks again). Failed with failedPath empty: the helper could not be reached.
    files::FileOutcome save(const files::FileState& expected, const files::ChunkSource& source,
                            const std::function<void()>& whileWaiting);

    // Asks the helper (started here if it is not running) to see to a save with the
    // administrator's rights that was cut short, as files::recoverInterruptedSave does; the
    // same outcomes as save, NotStarted included.
    files::FileOutcome recover(const std::function<void()>& whileWaiting);

private:
    bool start();
    void stop();
    files::FileOutcome lost();

    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
};

// The command the program uses: pkexec and the helper where the package installs it.
std::vector<std::string> elevatedSaveCommand();
// Makes every later elevatedSaveCommand() this one; for tests only, the program never calls it.
void setElevatedSaveCommand(std::vector<std::string> command);

} // namespace velmora::helper
