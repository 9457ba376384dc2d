// Reading and saving the hosts file safely: only a regular file, reached only through folders
// that no one else can change, never written over when another program changed it since it was
// read, and never left half-written. Expected outcomes come back as values.
#pragma once

#include "ContentDigest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What was at the path when the program last read or wrote it.
struct FileState {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    ContentDigest content;
    friend bool operator==(const FileState&, const FileState&) = default;
};

// What stands at a path that is not a regular file.
enum class FileKind { Regular, Directory, CharacterDevice, BlockDevice, Fifo, Socket, Other };

enum class FileStatus {
    Done,        // read, or saved and read back
    Missing,     // nothing at the path (read only)
    NotRegular,  // kind says what is there
    UnsafePath,  // a link in a folder others can change: link and folder name them
    Changed,     // another program changed, created or removed the file since it was read
    NotVerified, // saved, but what is on disk now is not what was written
    Failed,      // error and failedPath say what and where
    Declined,    // the administrator's rights were asked for and not given
};

struct FileOutcome {
    FileStatus status = FileStatus::Failed;
    FileState state; // Done: the file as read or written
    FileKind kind = FileKind::Other;
    int error = 0;          // Failed: the system's error number
    bool denied = false;    // Failed: the system refused for want of rights
    std::string failedPath; // Failed: the file the error is about
    std::string link;       // UnsafePath
    std::string folder;     // UnsafePath
    std::string attribute;  // Failed: an extended attribute the new file could not be given
    std::string safetyCopy; // Failed: where the old content still is, when restoring it failed
    // Failed: refused although the process has the administrator's rights, or the file stayed
    // locked: most likely security software guarding the file (Windows).
    bool protectedBySecurity = false;
};

// Fills chunk with the next piece of content; false once there is no more. It may throw, which
// abandons the save and leaves the old file.
using ChunkSource = std::function<bool(std::string& chunk)>;

// Reads the file piece by piece: onSize gets its size, then onChunk every piece.
FileOutcome readHostsFile(const std::string& path, const std::function<void(std::size_t)>& onSize,
                          const std::function<void(std::string_view)>& onChunk);

// Replaces the file with the content, if it is still as expected (the state last read or
// written). Clears read-only and immutable first, keeps permissions, owner and extended
// attributes (security labels and ACLs), and reads the result back. Where a rename cannot keep
// the file's identity (a mount point, hard links, a folder that takes no new file) the file is
// rewritten in place behind a safety copy.
FileOutcome saveHostsFile(const std::string& path, const FileState& expected,
                          const ChunkSource& source);

// The system's text for an error number.
std::string errorText(int code);

} // namespace platform
