// The hosts file rewritten in place, for a file whose identity a rename would break (hard links,
// a bind mount, a folder that takes no new file). Rule: nothing is written into the live file
// before the whole new content is written and checked in a file of our own and the journal holds
// both the old and the new content, flushed; no signal that ends the process cuts the copy short.
#pragma once

#include "Journal_linux.h"

namespace velmora::files::posix {

FileOutcome saveInPlace(const Location& at, const std::string& path, const FileState& expected,
                        const ChunkSource& source, const JournalFolder& folder);

} // namespace velmora::files::posix
