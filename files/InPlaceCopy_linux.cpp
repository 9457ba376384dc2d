#include "InPlaceCopy_linux.h"

#include "CopySignals.h"
#include "Outcomes.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>

namespace velmora::files::posix {

FileOutcome saveInPlace(const Location& at, const std::string& path, const FileState& expected,
                        const ChunkSource& source, const JournalFolder& folder) {
    Fd file(
        openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return errno == ENOENT ? outcome(FileStatus::Changed) : failed(errno, path);
    struct stat st {};
    if (fstat(file.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    if (!sameFile(st, expected))
        return outcome(FileStatus::Changed);

    Fd staged = stagingFile(folder);
    if (!staged)
        return failed(errno, folder.path);
    DigestBuilder digest;
    for (std::string_view chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(staged.get(), chunk))
            return failed(errno, folder.path);
    }
    const ContentDigest newContent = digest.result();
    // All a write and an undo need is allocated now, before the file is touched.
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    ContentDigest check;
    if (fsync(staged.get()) != 0 || !digestFrom(staged.get(), buffer.get(), check))
        return failed(errno, folder.path);
    if (check != newContent)
        return failed(EIO, folder.path);
    step("staged");

    Protection toLift = protectionToLift(file.get(), st, true);
    InPlaceJournal journal(folder, path);
    bool changed = false;
    if (!journal.write(file.get(), st, expected.content, staged.get(), newContent, toLift,
                       buffer.get(), changed))
        return changed ? outcome(FileStatus::Changed) : failed(errno, journal.path());
    step("journal written");
    if (!journal.lifting())
        return failed(errno, journal.path());

    const CopyUnderWay copying;
    lift(file.get(), toLift);
    Fd live(openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat liveStat {};
    if (!live || fstat(live.get(), &liveStat) != 0 || !sameFile(liveStat, expected) ||
        static_cast<std::uint64_t>(liveStat.st_size) != expected.content.size) {
        const int error = errno;
        putBack(file.get(), toLift);
        return live ? outcome(FileStatus::Changed) : failed(error, path);
    }
    const bool written =
        copyRange(staged.get(), 0, live.get(), 0, newContent.size, buffer.get(), "copying") &&
        ftruncate(live.get(), static_cast<off_t>(newContent.size)) == 0 && fsync(live.get()) == 0;
    const int error = errno;
    const bool verified =
        written && digestFrom(live.get(), buffer.get(), check) && check == newContent;
    if (!verified) {
        // The old content goes back from the journal, which stays if even that fails.
        const bool back = journal.restoreInto(live.get(), buffer.get());
        putBack(live.get(), toLift);
        if (!back) {
            FileOutcome out = failed(written ? EIO : error, path);
            out.recordKept = journal.path();
            journal.keep();
            return out;
        }
        return written ? outcome(FileStatus::NotVerified) : failed(error, path);
    }
    step("copied");
    putBack(live.get(), toLift);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(st, newContent);
    return out; // the journal goes with it
}

} // namespace velmora::files::posix
