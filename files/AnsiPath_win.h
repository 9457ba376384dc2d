// Paths as the program hands them to the file layer on Windows: in the system's ANSI code page,
// as Qt's local 8-bit encoding makes them; the layer itself works in UTF-16.
#pragma once

#include <string>

namespace velmora::files {

std::wstring widePath(const std::string& path);
std::string narrowPath(const std::wstring& path);

} // namespace velmora::files
