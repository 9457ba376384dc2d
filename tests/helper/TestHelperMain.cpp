// The privileged save helper as tests build it: the same request loop, on a path the test
// names (and, to test the bound cheaply, a smaller bound on a request), so no test ever goes
// near the system's hosts file.
#include "HelperServer.h"
#include "HostsFile.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    platform::prepareHelperProcess();
    // Journals where the test keeps them, never in the system's own folder.
    if (const char* journals = std::getenv("VELMORA_TEST_JOURNALS"))
        platform::setJournalFolder(journals);
    if (argc == 2)
        return platform::serveSaveRequests(0, 1, argv[1]);
    if (argc == 3)
        return platform::serveSaveRequests(0, 1, argv[1], std::stoull(argv[2]));
    return 2;
}
