// Finding the hosts file safely. Rule: what is checked is what is used. The path is walked one
// folder at a time through descriptors; a symbolic link is followed only where no one but the
// administrator or this user can change its folder, and after a link only such folders are
// entered, so no one else can point a save at another file.
#pragma once

#include "PosixIo_linux.h"

#include <string>

namespace velmora::files::posix {

// The folder that holds the file, opened, and the file's name in it.
struct Location {
    Fd folder;
    std::string folderPath;
    std::string name;
};

// False with problem set: Failed (the error and the path), or UnsafePath.
bool locate(const std::string& path, Location& out, FileOutcome& problem);

} // namespace velmora::files::posix
