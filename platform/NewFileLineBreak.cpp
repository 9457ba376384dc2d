#include "NewFileLineBreak.h"

namespace platform {

bool newFilesUseCrLf() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace platform
