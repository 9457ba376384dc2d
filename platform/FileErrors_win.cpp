#include "FileErrors.h"

#include <windows.h>

namespace platform {

// A locked file (ERROR_SHARING_VIOLATION), a denied one or a device error is there: not missing.
bool isMissingFileError(int code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

} // namespace platform
