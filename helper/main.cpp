// Saves the system's hosts file on request from the window that started it through pkexec.
// It honours no argument and no environment variable: the path is fixed here.
#include "CopySignals.h"
#include "HelperServer.h"

#include <unistd.h>

int main() {
    // pkexec runs the helper in the process the window started.
    const pid_t window = getppid();
    velmora::helper::prepareHelperProcess();
    // After the reset above, which would unblock them again.
    velmora::files::takeTerminatingSignalsInOnePlace();
    return velmora::helper::serveSaveRequests(0, 1, "/etc/hosts",
                                              velmora::helper::kMaxRequestContent, window);
}
