// Telling a missing file from one that is there but cannot be read: only the first is safe
// to create anew.
#pragma once

namespace platform {

// Whether the system's error code from the file layer means "no such file or folder".
bool isMissingFileError(int code);

} // namespace platform
