// Opening an address in the default browser from a program that may run elevated (Windows):
// the browser runs with the signed-in user's own rights, never the administrator's.
#pragma once

#include <string>

namespace velmora::platform {

// Asks the desktop's own shell (Explorer, running unelevated as the signed-in user) to open the
// address with the "open" verb; false when that shell cannot be reached or refuses.
bool openThroughDesktopShell(const std::wstring& url);

// Opens the address as the signed-in user: directly when this process is not elevated, else
// through the desktop's shell. False when it was not opened; no browser was started then.
bool openUnelevated(const std::wstring& url);

} // namespace velmora::platform
