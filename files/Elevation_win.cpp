/*
 * Asks the process's own token whether it is elevated; a token that cannot be opened or queried
 * counts as not elevated.
 */
#include "Elevation.h"

#include <windows.h>

namespace velmora::files {

bool processIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

} // namespace velmora::files
