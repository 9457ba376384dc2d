// The system's narrow code page, in which a hosts file without a byte-order mark is read and
// written.
#pragma once

#include "TextEncoding.h"

namespace velmora::platform {

// UTF-8 on Linux; the ANSI code page on Windows (UTF-8 too where the system chose it).
core::AnsiCodePage systemCodePage();

} // namespace velmora::platform
