// What a file carries besides its bytes: extended attributes (security labels, ACLs), the
// immutable and append-only flags, and the mode. Rule: the new file gets exactly the old one's
// attributes; what keeps a file from being written is lifted only for the moment of the write
// and put back only on the file it was lifted from (or the new file in its place).
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

struct stat;

namespace velmora::files::posix {

// Gives the new file exactly the old one's extended attributes; on failure names the attribute.
bool copyAttributes(int from, int to, std::string& failedName);

// The immutable and append-only flags the file has now.
std::uint32_t protectiveFlags(int fd);

// What was lifted: the flags taken away, and the owner's write bit added.
struct Protection {
    std::uint32_t flags = 0;
    mode_t mode = 0; // the mode as found
    bool modeLifted = false;
};

// What a lift of this file would take away; writableMode: the owner needs its write bit too.
Protection protectionToLift(int fd, const struct stat& st, bool writableMode);
// Takes away what p names; what could not be lifted is cleared from p.
void lift(int fd, Protection& p);
// Gives the file (the old one, or the new one in its place) what was lifted.
void putBack(int fd, const Protection& p);
// After a save that was cut short: puts back only what is still lifted, as the save left it,
// never what the administrator changed since: a mode is put back only where it is still the
// lifted one, a flag only where it is still missing.
void putBackIfStillLifted(int fd, const Protection& p);

} // namespace velmora::files::posix
