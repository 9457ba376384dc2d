// The privileged save helper as tests build it: the same request loop, on a path the test
// names (and, to test the bound cheaply, a smaller bound on a request), so no test ever goes
// near the system's hosts file.
#include "CopySignals.h"
#include "HelperServer.h"
#include "HostsFile.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace velmora;

int main(int argc, char** argv) {
    helper::prepareHelperProcess();
    files::takeTerminatingSignalsInOnePlace();
    // Journals where the test keeps them, never in the system's own folder.
    if (const char* journals = std::getenv("VELMORA_TEST_JOURNALS"))
        files::setJournalFolder(journals);
    // Serving only a window no other process can reach, as the installed helper does.
    if (argc == 3 && std::string(argv[1]) == "--private-window")
        return helper::serveSaveRequests(0, 1, argv[2], helper::kMaxRequestContent, getppid());
    if (argc == 2)
        return helper::serveSaveRequests(0, 1, argv[1]);
    if (argc == 3)
        return helper::serveSaveRequests(0, 1, argv[1], std::stoull(argv[2]));
    return 2;
}
