/*
 * Settles the answer at compile time, by the _WIN32 macro.
 */
#include "NewFileLineBreak.h"

namespace velmora::platform {

bool newFilesUseCrLf() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace velmora::platform
