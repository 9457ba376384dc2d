// Where the hosts file lies below the Windows system folder.
#pragma once

#include <string>

// systemFolder has no trailing backslash, e.g. "C:\Windows\system32".
std::u16string hostsPathFromSystemFolder(const std::u16string& systemFolder);
