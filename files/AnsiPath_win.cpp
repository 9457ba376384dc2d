/*
 * Converts paths between the system's ANSI code page and UTF-16, calling the Windows conversion
 * twice each way: once to measure, once to fill.
 */
#include "AnsiPath_win.h"

#include <windows.h>

namespace velmora::files {

std::wstring widePath(const std::string& path) {
    // The length is passed explicitly, so n counts no terminator; an empty path gives 0 and an
    // empty string.
    const int n =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

std::string narrowPath(const std::wstring& path) {
    const int n = WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

} // namespace velmora::files
