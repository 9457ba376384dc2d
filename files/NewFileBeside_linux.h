// The hosts file replaced by a new file beside it, renamed over it in one step. Rule: the new
// file is made with no name where the system allows it, and is named only once its record (its
// name and identity) is flushed, so a save cut short leaves nothing that the next read or save
// cannot prove its own; only once the whole new content is on disk is the old file replaced.
// Where a rename would break the file's identity, the save goes on in place.
#pragma once

#include "Journal_linux.h"

namespace velmora::files::posix {

FileOutcome saveByRename(const Location& at, const std::string& path, const FileState& expected,
                         const ChunkSource& source, const JournalFolder& folder);

} // namespace velmora::files::posix
