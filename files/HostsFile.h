// Reading and saving the hosts file safely: only a regular file, reached only through folders
// that no one else can change, never written over when another program changed it since it was
// read, and never left half-written. Expected outcomes come back as values.
#pragma once

#include "ContentDigest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::files {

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
    // Read only, by a process without the administrator's rights: a save made with them was cut
    // short and may have left the file half-copied; only the helper can finish it
    // (recoverInterruptedSave there). Nothing of the file is given.
    Interrupted,
    // The helper could not be started (no such program, no process or descriptor left):
    // error says why. Never the user's refusal, which is Declined.
    NotStarted,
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
    // Failed (Linux): the record of a save cut short, which still holds the old content, kept
    // for the next read to put it back (recordKept); or one that could not be trusted, moved
    // aside without being acted on (recordSetAside). Neither is a copy of the file.
    std::string recordKept;
    std::string recordSetAside;
    // A save cut short earlier was seen to first. restored: its old content is back over a
    // half-copied file (on Windows: a hosts file a replace left missing came back from its
    // backup). keptOld and keptNew: the file had been changed by another program since, so it
    // was left as it is, and the content before and after that save are kept in these files.
    bool restored = false;
    std::string keptOld;
    std::string keptNew;
    // Failed: refused although the process has the administrator's rights, or the file stayed
    // locked: most likely security software guarding the file (Windows).
    bool protectedBySecurity = false;
};

// Points chunk at the next piece of content, which stays valid until the next call; false once
// there is no more. It may throw, which abandons the save and leaves the old file.
using ChunkSource = std::function<bool(std::string_view& chunk)>;

// Reads the file piece by piece: onSize gets its size, then onChunk every piece. What a save of
// this path left when it was cut short (a crash, a kill, a power cut) is seen to first: a copy
// cut short is undone (restored), another program's change since is left as it is (keptOld and
// keptNew); a save with the administrator's rights that this process cannot see to is
// Interrupted, and nothing is read. On Windows, a file that a replace left missing is first
// moved back from the one backup of ours beside it (restored).
//
// readHostsFileInto reads straight into the caller's memory, so the bytes are not copied once
// more: roomFor gets the file's size when it is opened and gives room for that many bytes (or
// nullptr, for pieces of a buffer of the read's own). The pieces read into that room, from its
// start on, reach onChunk as views of it; what the file holds beyond that size (it grew while it
// was read) comes in pieces of that buffer. On Linux a file that changed while it was read (a
// save with the rights under way, another program's write in place) is read again, a few times:
// roomFor is then called again, and the pieces after it are of that read.
FileOutcome readHostsFileInto(const std::string& path,
                              const std::function<char*(std::size_t)>& roomFor,
                              const std::function<void(std::string_view)>& onChunk);
inline FileOutcome readHostsFile(const std::string& path,
                                 const std::function<void(std::size_t)>& onSize,
                                 const std::function<void(std::string_view)>& onChunk) {
    return readHostsFileInto(
        path,
        [&](std::size_t size) -> char* {
            if (onSize)
                onSize(size);
            return nullptr;
        },
        onChunk);
}

// Replaces the file with the content, if it is still as expected (the state last read or
// written). Keeps owner, group, mode, the immutable and append-only flags (lifted only for the
// moment of the write, once the whole new content is on disk) and extended attributes (security
// labels and ACLs); on Windows the read-only, hidden and system attributes, read-only lifted for
// the replace alone. Reads the result back. Where a rename cannot keep the file's identity (a
// mount point, hard links, a folder that takes no new file) the whole new content is first
// written and checked elsewhere, then copied over the file behind a journal of the old and the
// new content.
FileOutcome saveHostsFile(const std::string& path, const FileState& expected,
                          const ChunkSource& source);

// Called with the name of each step of a save as it is reached; for tests that end a save
// there, or look at what it has made so far, the program never calls it.
void setSaveStepHook(std::function<void(std::string_view step)> hook);

#ifndef _WIN32
// Where this process keeps the journal of a save in progress: a folder only its user may enter.
// (On Windows no save rewrites a file in place, so there is none.)
std::string journalFolder();
// Makes every later journalFolder() this one; for tests only, the program never calls it.
void setJournalFolder(std::string folder);
// Sees to what a save of path with these rights left when it was cut short, as every read and
// save does first: Done (with restored or keptOld/keptNew set), or Failed. The
// helper runs it when the window asks it to finish such a save.
FileOutcome recoverInterruptedSave(const std::string& path);
// The administrator's journal folder, where a process without the rights looks for the mark of
// a save cut short; for tests only, the program never calls it.
void setPrivilegedJournalFolder(std::string folder);
#endif

// The system's text for an error number.
std::string errorText(int code);
// A read that found no memory for the file: Failed, with the system's own error for it, and
// with what that read saw to first (restored, keptOld, keptNew) as seenFirst has it.
FileOutcome outOfMemory(const std::string& path, const FileOutcome& seenFirst = {});

} // namespace velmora::files
