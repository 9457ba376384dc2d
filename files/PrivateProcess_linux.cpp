#include "PrivateProcess.h"

#include <sys/prctl.h>

namespace velmora::files {

bool makeProcessPrivate() {
    // A process of the same user could otherwise open /proc/<pid>/fd/N and write its own save
    // request into the helper's pipe, without the password.
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace velmora::files
