// The journal of a save in progress. Rule: a journal acts only on what it can prove. It records
// what the save is about to do before it does it (flushed, with its folder), and the next read or
// save of the path finds the file in a state it can tell apart: the save's new content whole
// (done), the old content whole (never begun), or, once the copy had begun, each byte the old or
// the new content's at its place, its length between the two (a copy, or the putting back after
// it, cut short by a kill or a power cut, which it undoes from the old content it kept, once that
// content matches its digest). Anything else is another program's change: the file is left as
// it is, and the journal's copies, once they match their digests, are kept as files of their own
// and named. A journal that is not whole or not sound is set aside and reported, never taken for
// one that never began. A new file a save named beside the hosts file is removed only when its
// name is of the save's own form and it is the very file recorded.
//
// The folder is this user's alone; the administrator's may be entered by others, who may only
// look for the empty mark that says a save of a path is pending there.
#pragma once

#include "FileProtection_linux.h"
#include "SafePath_linux.h"

#include <cstdint>
#include <string>

namespace velmora::files::posix {

struct JournalFolder {
    Fd fd;
    std::string path;
    int error = 0;          // why it could not be opened or made
    std::string failedPath; // where: the folder, or the part of its path that could not be made
    bool marksForOthers = false; // the administrator's: a pending save is marked for the window
};

// create: makes the folder, and what is missing on its way, if it is not there.
bool openJournalFolder(bool create, JournalFolder& out);

// One save or recovery at a time for this user; the lock goes with the process, kill or not.
class FolderLock {
public:
    explicit FolderLock(int fd);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Whether the administrator's journal folder, where it is not this process's own, marks a save
// of this path as cut short, or hides whether it does.
bool privilegedSavePending(const std::string& path);

// Whether a save with the administrator's rights has marked this path now, under way or cut
// short (looked at, never waited for).
bool saveWithRightsMarked(const std::string& path);

// Whether this user's journal folder (its path), which could not be opened as one (another's,
// one others may write to, or out of reach), may hold a record of a save of this path: looked
// for only, never acted on.
bool journalOfPathMayBeThere(const std::string& folder, const std::string& path);

// Sees to whatever an earlier save of this path left, under the folder's lock: Done (restored,
// keptOld and keptNew say what was found), or Failed (the journal stays, or was damaged and is
// kept aside under another name: recordKept or recordSetAside names it).
FileOutcome recoverUnderLock(const JournalFolder& folder, const std::string& path,
                             const Location& at);

// A file of ours in the journal folder, with no name: nothing is left of it, whatever happens.
Fd stagingFile(const JournalFolder& folder);

// The record of a new file named beside the hosts file, kept until that file is the hosts file
// or gone. Each state is flushed, with the folder, before the step it guards.
class BesideRecord {
public:
    BesideRecord(const JournalFolder& folder, const std::string& hostsPath);
    ~BesideRecord(); // removes the record (and its mark)
    BesideRecord(const BesideRecord&) = delete;
    BesideRecord& operator=(const BesideRecord&) = delete;

    // The name is chosen, the file not made yet.
    bool creating(const std::string& name);
    // The file of that name is the one of this identity.
    bool named(const std::string& name, const struct stat& made);
    // What is about to be lifted from the old file (of this identity), to be put back on it or
    // on the new file.
    bool lifting(const struct stat& old, const Protection& p);
    const std::string& path() const { return recordPath_; }
    void remove();

private:
    bool write();

    const JournalFolder& folder_;
    std::string hostsPath_;
    std::string recordPath_;
    std::string name_;
    std::uint32_t phase_ = 0;
    std::uint64_t device_ = 0, inode_ = 0, oldDevice_ = 0, oldInode_ = 0;
    Protection lifted_;
    bool written_ = false;
};

// The journal of a file rewritten in place: the old and the new content with their digests.
class InPlaceJournal {
public:
    InPlaceJournal(const JournalFolder& folder, const std::string& hostsPath);
    ~InPlaceJournal(); // removes it, and its mark, unless kept
    InPlaceJournal(const InPlaceJournal&) = delete;
    InPlaceJournal& operator=(const InPlaceJournal&) = delete;

    // Writes it whole and flushed: the old content from the file (which must match oldContent:
    // false with changed set otherwise), then the new one from staged. False with errno.
    bool write(int file, const struct stat& st, const ContentDigest& oldContent, int staged,
               const ContentDigest& newContent, const Protection& toLift, char* buffer,
               bool& changed);
    // Flushed before what it names is lifted.
    bool lifting();
    // Puts the old content back over the file; false with errno.
    bool restoreInto(int file, char* buffer);
    const std::string& path() const { return journalPath_; }
    void keep() { kept_ = true; }

private:
    bool setPhase(std::uint32_t phase);

    const JournalFolder& folder_;
    std::string hostsPath_;
    std::string journalPath_;
    Fd fd_;
    off_t dataAt_ = 0;
    ContentDigest oldContent_;
    bool made_ = false;
    bool kept_ = false;
};

} // namespace velmora::files::posix
