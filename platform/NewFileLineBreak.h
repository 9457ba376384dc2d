// The line break of a text file that this program makes: the platform's own.
#pragma once

namespace velmora::platform {

// True on Windows (CR LF), false where a text file ends its lines with LF alone.
bool newFilesUseCrLf();

} // namespace velmora::platform
