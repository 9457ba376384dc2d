#include "FileErrors.h"

#include <cerrno>

namespace platform {

bool isMissingFileError(int code) {
    return code == ENOENT || code == ENOTDIR;
}

} // namespace platform
