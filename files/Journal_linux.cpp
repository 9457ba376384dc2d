#include "Journal_linux.h"

#include "CopySignals.h"
#include "Outcomes.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>

namespace velmora::files {

namespace {

std::string& journalFolderOverride() {
    static std::string folder;
    return folder;
}

std::string& privilegedFolderOverride() {
    static std::string folder;
    return folder;
}

std::string privilegedJournalFolder() {
    return privilegedFolderOverride().empty() ? std::string("/var/lib/velmora")
                                              : privilegedFolderOverride();
}

} // namespace

std::string journalFolder() {
    if (!journalFolderOverride().empty())
        return journalFolderOverride();
    if (geteuid() == 0)
        return privilegedJournalFolder();
    // A user's own state folder, from the account database: never from the environment.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return posix::joined(found->pw_dir, ".local/state/velmora");
}

void setJournalFolder(std::string folder) {
    journalFolderOverride() = std::move(folder);
}

void setPrivilegedJournalFolder(std::string folder) {
    privilegedFolderOverride() = std::move(folder);
}

namespace posix {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '3'};
enum : std::uint32_t { kInPlace = 1, kBeside = 2 };
// In place: 1 the journal is whole and the file untouched, 2 what it records may be lifted and
// the copy under way (or the old content put back after it). Beside: 1 the name is chosen, 2 the
// file of that name is made, 3 what it records may be lifted.
enum : std::uint32_t { kWritten = 1, kNamed = 2, kLifted = 3, kInPlaceLifted = 2 };
constexpr std::uint32_t kMaxRecordText = 4096;

struct RecordHeader {
    char magic[8];
    std::uint32_t kind;
    std::uint32_t phase;  // stored(): 0 until the journal is whole; written on its own after
    std::uint64_t device; // the file rewritten in place, or the new file beside
    std::uint64_t inode;
    std::uint64_t oldDevice; // beside: the file it replaces
    std::uint64_t oldInode;
    std::uint64_t oldSize;
    std::uint64_t oldHash;
    std::uint64_t newSize;
    std::uint64_t newHash;
    std::uint32_t pathLength;
    std::uint32_t nameLength;
    std::uint32_t flags; // what is lifted: the immutable and append-only flags,
    std::uint32_t mode;  // and the owner's write bit added to this mode
    std::uint32_t modeLifted;
    std::uint32_t reserved;
    std::uint64_t check; // of all else here but the phase, and of the path and the name
};
constexpr off_t kPhaseAt = offsetof(RecordHeader, phase);

// A phase is stored as a word of its own, so that a field cleared or overwritten by damage is
// no phase at all, never taken for a journal that was not whole yet.
constexpr std::uint32_t kPhaseTag = 0x50480000;
constexpr std::uint32_t stored(std::uint32_t phase) {
    return kPhaseTag | phase;
}

std::string nameFor(const char* kind, const std::string& path) {
    DigestBuilder digest;
    digest.add(path);
    return kind + hexOf(digest.result().hash);
}

std::string inPlaceName(const std::string& path) {
    return nameFor("in-place-", path);
}
std::string besideName(const std::string& path) {
    return nameFor("beside-", path);
}
std::string markName(const std::string& path) {
    return nameFor("pending-", path);
}

std::uint64_t checkOf(RecordHeader header, std::string_view path, std::string_view name) {
    header.phase = 0;
    header.check = 0;
    DigestBuilder digest;
    digest.add(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
    digest.add(path);
    digest.add(name);
    return digest.result().hash;
}

std::string headOf(RecordHeader header, const std::string& path, const std::string& name) {
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.phase = stored(0);
    header.pathLength = static_cast<std::uint32_t>(path.size());
    header.nameLength = static_cast<std::uint32_t>(name.size());
    header.check = checkOf(header, path, name);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + path + name;
}

bool flushFolder(const JournalFolder& folder) {
    return fsync(folder.fd.get()) == 0;
}

bool exists(const JournalFolder& folder, const std::string& name) {
    struct stat st {};
    return fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The mark of the save under way, locked while it lasts (until the folder's lock goes), so that
// a window without the rights tells a save under way, which it waits for, from one cut short.
Fd& heldMark() {
    static Fd held;
    return held;
}

// The empty mark a window without the rights looks for: made before a record of the
// administrator's, removed after the last one. Locked without waiting: a window that holds it
// (for the moment it looks) must never hold up a save, which then goes on without the lock.
bool mark(const JournalFolder& folder, const std::string& path) {
    if (!folder.marksForOthers)
        return true;
    Fd fd(openat(folder.fd.get(), markName(path).c_str(),
                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd || fchmod(fd.get(), 0644) != 0 || !flushFolder(folder))
        return false;
    if (!heldMark() && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        heldMark() = std::move(fd);
    return true;
}

void unmarkIfDone(const JournalFolder& folder, const std::string& path) {
    if (exists(folder, inPlaceName(path)) || exists(folder, besideName(path)))
        return;
    if (unlinkat(folder.fd.get(), markName(path).c_str(), 0) == 0)
        flushFolder(folder);
}

void removeRecord(const JournalFolder& folder, const std::string& name, const std::string& path) {
    unlinkat(folder.fd.get(), name.c_str(), 0);
    flushFolder(folder);
    unmarkIfDone(folder, path);
}

enum class Record { Incomplete, Foreign, Damaged, Sound };

// Incomplete only where the record itself shows it was never whole: empty, or the start of a
// header of ours with the phase still 0, or whole with the phase still 0. Anything else that
// does not check out is damaged, never taken for a save that had not begun. The phase comes
// back as the save gave it.
Record readRecord(int fd, const std::string& path, std::uint32_t kind, std::uint32_t lastPhase,
                  RecordHeader& header, std::string& name, off_t& dataAt) {
    // Read into a header of its own, so the C library's checks see its size.
    RecordHeader read{};
    ssize_t got = -1;
    while ((got = pread(fd, &read, sizeof read, 0)) < 0 && errno == EINTR) {
    }
    header = read;
    if (got < 0)
        return Record::Damaged;
    if (got < static_cast<ssize_t>(sizeof header)) {
        const auto* bytes = reinterpret_cast<const char*>(&read);
        const auto present = static_cast<std::size_t>(got);
        const bool ownStart = std::memcmp(bytes, kMagic, std::min(present, sizeof kMagic)) == 0;
        const std::uint32_t unset = stored(0);
        const auto* unsetBytes = reinterpret_cast<const char*>(&unset);
        const std::size_t from = std::min<std::size_t>(present, kPhaseAt);
        const std::size_t to = std::min(present, kPhaseAt + sizeof read.phase);
        const bool phaseUnset = std::equal(bytes + from, bytes + to, unsetBytes);
        return ownStart && phaseUnset ? Record::Incomplete : Record::Damaged;
    }
    const std::uint32_t phase = header.phase - kPhaseTag;
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.kind != kind ||
        header.phase < kPhaseTag || phase > lastPhase || header.pathLength > kMaxRecordText ||
        header.nameLength > kMaxRecordText)
        return Record::Damaged;
    header.phase = phase;
    std::string recordedPath(header.pathLength, '\0');
    name.assign(header.nameLength, '\0');
    if (readAt(fd, recordedPath.data(), recordedPath.size(), sizeof header) !=
            static_cast<ssize_t>(recordedPath.size()) ||
        readAt(fd, name.data(), name.size(),
               static_cast<off_t>(sizeof header + recordedPath.size())) !=
            static_cast<ssize_t>(name.size()) ||
        header.check != checkOf(header, recordedPath, name))
        return Record::Damaged;
    if (header.phase == 0)
        return Record::Incomplete;
    dataAt = static_cast<off_t>(sizeof header + recordedPath.size() + name.size());
    return recordedPath == path ? Record::Sound : Record::Foreign;
}

bool sameIdentity(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(st.st_dev) == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Files of ours that only a save or a recovery cut short leaves in the folder: a staging file
// not yet unlinked, a kept copy not yet whole, a record not yet renamed into place. The lock is
// held, and the folder is ours alone.
void sweepLeftovers(const JournalFolder& folder) {
    const int copy = fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return;
    }
    std::vector<std::string> stale;
    const std::size_t recordSize = besideName({}).size() + std::strlen(".new");
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Only names of exactly those forms: the copies kept for the administrator stay.
        const bool staging =
            name.starts_with("staging-") && isRandomSuffix(name.substr(std::strlen("staging-")));
        const bool record =
            name.size() == recordSize && name.starts_with("beside-") && name.ends_with(".new");
        if (staging || record)
            stale.emplace_back(name);
    }
    closedir(dir);
    for (const std::string& name : stale) {
        struct stat st {};
        if (fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlinkat(folder.fd.get(), name.c_str(), 0);
    }
}

// A part of the journal written out as a file of its own, for the administrator to look at,
// under a name the next read sweeps (partial): true once it matches its digest (else false, with
// damaged set where it did not). It gets its own name only when both copies are whole.
bool keepCopy(const JournalFolder& folder, int journal, off_t at, const ContentDigest& content,
              std::string& partial, char* buffer, int& error, bool& damaged) {
    partial = "staging-" + randomSuffix();
    Fd fd(openat(folder.fd.get(), partial.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    ContentDigest copied;
    if (fd && copyRange(journal, at, fd.get(), 0, content.size, buffer) && fsync(fd.get()) == 0 &&
        digestFrom(fd.get(), buffer, copied)) {
        if (copied == content)
            return true;
        damaged = true;
        errno = EIO;
    }
    error = errno;
    if (fd)
        unlinkat(folder.fd.get(), partial.c_str(), 0);
    partial.clear();
    return false;
}

bool nameKeptCopy(const JournalFolder& folder, const std::string& partial,
                  const std::string& name) {
    int named = renameat2(folder.fd.get(), partial.c_str(), folder.fd.get(), name.c_str(),
                          RENAME_NOREPLACE);
    if (named != 0 && (errno == EINVAL || errno == ENOSYS))
        named = renameat(folder.fd.get(), partial.c_str(), folder.fd.get(), name.c_str());
    return named == 0;
}

// A record that cannot be trusted is never acted on: kept aside under another name, so the next
// read and save are not held up by it, and reported.
FileOutcome setAside(const JournalFolder& folder, const std::string& name,
                     const std::string& path) {
    FileOutcome out = failed(EIO, joined(folder.path, name));
    const std::string aside = name + ".damaged-" + stamp() + "-" + randomSuffix();
    int moved =
        renameat2(folder.fd.get(), name.c_str(), folder.fd.get(), aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        moved = renameat(folder.fd.get(), name.c_str(), folder.fd.get(), aside.c_str());
    if (moved == 0) {
        flushFolder(folder);
        out.recordSetAside = joined(folder.path, aside);
        unmarkIfDone(folder, path);
    }
    return out;
}

// What a record that is not sound comes to: another path's is left to it, one cut short before
// it was whole is removed (nothing it guards was begun), one changed since is set aside.
FileOutcome unlessSound(Record found, const JournalFolder& folder, const std::string& name,
                        const std::string& path) {
    if (found == Record::Damaged)
        return setAside(folder, name, path);
    if (found == Record::Incomplete)
        removeRecord(folder, name, path);
    return outcome(FileStatus::Done);
}

FileOutcome recoverBeside(const JournalFolder& folder, const std::string& path,
                          const Location& at) {
    const std::string name = besideName(path);
    Fd record(
        openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!record)
        return errno == ENOENT ? outcome(FileStatus::Done)
                               : failed(errno, joined(folder.path, name));
    RecordHeader header{};
    std::string beside;
    off_t dataAt = 0;
    if (const Record found =
            readRecord(record.get(), path, kBeside, kLifted, header, beside, dataAt);
        found != Record::Sound)
        return unlessSound(found, folder, name, path);
    // Only ever a name of the form the save gives its new file: never the file itself, nor any
    // other file beside it.
    if (!isBesideTempName(beside, at.name))
        return setAside(folder, name, path);
    struct stat st {};
    if (fstatat(at.folder.get(), beside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // Only the very file the save made: by its identity, or, named before it was made,
        // the empty file the save makes first.
        const bool ours = header.phase >= kNamed ? sameIdentity(st, header.device, header.inode)
                                                 : st.st_size == 0 && st.st_nlink == 1;
        if (ours)
            unlinkat(at.folder.get(), beside.c_str(), 0);
    }
    if (header.phase == kLifted) {
        Fd file(openat(at.folder.get(), at.name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            (sameIdentity(st, header.device, header.inode) ||
             sameIdentity(st, header.oldDevice, header.oldInode))) {
            Protection p;
            p.flags = header.flags;
            putBackIfStillLifted(file.get(), p);
        }
    }
    removeRecord(folder, name, path);
    return outcome(FileStatus::Done);
}

enum class Found { New, Old, OldAndNew, Other };

bool readWhole(int fd, char* into, std::size_t size, off_t at) {
    const ssize_t n = readAt(fd, into, size, at);
    if (n >= 0 && static_cast<std::size_t>(n) != size)
        errno = EIO; // shorter than it was written
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

// Reads the file beside the journal's two copies: what state it is in (OldAndNew: each byte the
// old content's or the new one's at its place, the copies being sound), and whether the copies
// still match their digests.
bool scan(int file, std::uint64_t size, int journal, off_t dataAt, const RecordHeader& header,
          Found& found, bool& sound) {
    const std::unique_ptr<char[]> buffers(new char[3 * kPiece]);
    char* const fileBytes = buffers.get();
    char* const oldBytes = fileBytes + kPiece;
    char* const newBytes = oldBytes + kPiece;
    DigestBuilder fileDigest, oldDigest, newDigest;
    bool eachOldOrNew = true;
    const std::uint64_t end = std::max({size, header.oldSize, header.newSize});
    for (std::uint64_t at = 0; at < end; at += kPiece) {
        const auto part = [&](std::uint64_t total) {
            return static_cast<std::size_t>(at < total ? std::min<std::uint64_t>(kPiece, total - at)
                                                       : 0);
        };
        const std::size_t fileN = part(size), oldN = part(header.oldSize),
                          newN = part(header.newSize);
        if ((fileN && !readWhole(file, fileBytes, fileN, static_cast<off_t>(at))) ||
            (oldN && !readWhole(journal, oldBytes, oldN, dataAt + static_cast<off_t>(at))) ||
            (newN &&
             !readWhole(journal, newBytes, newN, dataAt + static_cast<off_t>(header.oldSize + at))))
            return false;
        fileDigest.add({fileBytes, fileN});
        oldDigest.add({oldBytes, oldN});
        newDigest.add({newBytes, newN});
        for (std::size_t i = 0; eachOldOrNew && i < fileN; ++i)
            eachOldOrNew = (i < oldN && fileBytes[i] == oldBytes[i]) ||
                           (i < newN && fileBytes[i] == newBytes[i]);
    }
    sound = oldDigest.result() == ContentDigest{header.oldSize, header.oldHash} &&
            newDigest.result() == ContentDigest{header.newSize, header.newHash};
    const ContentDigest now = fileDigest.result();
    if (now == ContentDigest{header.newSize, header.newHash})
        found = Found::New;
    else if (now == ContentDigest{header.oldSize, header.oldHash})
        found = Found::Old;
    else if (sound && eachOldOrNew)
        found = Found::OldAndNew;
    else
        found = Found::Other;
    return true;
}

FileOutcome recoverInPlace(const JournalFolder& folder, const std::string& path,
                           const Location& at) {
    const std::string name = inPlaceName(path);
    const std::string journalPath = joined(folder.path, name);
    Fd journal(
        openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal)
        return errno == ENOENT ? outcome(FileStatus::Done) : failed(errno, journalPath);
    RecordHeader header{};
    std::string unused;
    off_t dataAt = 0;
    if (const Record found =
            readRecord(journal.get(), path, kInPlace, kInPlaceLifted, header, unused, dataAt);
        found != Record::Sound)
        return unlessSound(found, folder, name, path);
    // Both copies whole, as the record says, before any of it is trusted.
    struct stat kept {};
    if (fstat(journal.get(), &kept) != 0)
        return failed(errno, journalPath);
    const std::uint64_t room =
        kept.st_size > dataAt ? static_cast<std::uint64_t>(kept.st_size - dataAt) : 0;
    if (header.oldSize > room || header.newSize > room - header.oldSize)
        return setAside(folder, name, path);
    Protection recorded;
    recorded.flags = header.flags;
    recorded.mode = static_cast<mode_t>(header.mode);
    recorded.modeLifted = header.modeLifted != 0;

    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    // Another program's change: the file stays as it is; the save's two contents are kept.
    const auto keepCopies = [&] {
        const std::string base = at.name + "-" + stamp() + "-" + randomSuffix();
        FileOutcome out = outcome(FileStatus::Done);
        int error = 0;
        bool damaged = false;
        const std::string before = base + ".before-save", after = base + ".after-save";
        out.keptOld = joined(folder.path, before);
        out.keptNew = joined(folder.path, after);
        std::string oldCopy, newCopy;
        if (!keepCopy(folder, journal.get(), dataAt, {header.oldSize, header.oldHash}, oldCopy,
                      buffer.get(), error, damaged))
            return damaged ? setAside(folder, name, path) : failed(error, out.keptOld);
        if (!keepCopy(folder, journal.get(), dataAt + static_cast<off_t>(header.oldSize),
                      {header.newSize, header.newHash}, newCopy, buffer.get(), error, damaged)) {
            unlinkat(folder.fd.get(), oldCopy.c_str(), 0);
            return damaged ? setAside(folder, name, path) : failed(error, out.keptNew);
        }
        step("copies kept");
        if (!nameKeptCopy(folder, oldCopy, before)) {
            error = errno;
            unlinkat(folder.fd.get(), oldCopy.c_str(), 0);
            unlinkat(folder.fd.get(), newCopy.c_str(), 0);
            return failed(error, out.keptOld);
        }
        if (!nameKeptCopy(folder, newCopy, after)) {
            error = errno;
            unlinkat(folder.fd.get(), before.c_str(), 0);
            unlinkat(folder.fd.get(), newCopy.c_str(), 0);
            return failed(error, out.keptNew);
        }
        flushFolder(folder);
        removeRecord(folder, name, path);
        return out;
    };

    Fd file(
        openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file) {
        if (errno != ENOENT && errno != ELOOP)
            return failed(errno, path);
        return keepCopies(); // removed or replaced by a link since
    }
    if (fstat(file.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode) || !sameIdentity(st, header.device, header.inode))
        return keepCopies(); // replaced since

    Found found = Found::Other;
    bool sound = false;
    if (!scan(file.get(), static_cast<std::uint64_t>(st.st_size), journal.get(), dataAt, header,
              found, sound))
        return failed(errno, path);
    if (found == Found::New || found == Found::Old) {
        // Ended, or never begun: only what the save lifted, if it is still lifted.
        if (header.phase >= kInPlaceLifted)
            putBackIfStillLifted(file.get(), recorded);
        removeRecord(folder, name, path);
        return outcome(FileStatus::Done);
    }
    // Only what the save's own writing can leave once the copy had begun, cut short by a kill
    // or a power cut: the copy, or the putting back after it, writes each byte of the old or the
    // new content at its place, and gives the file lengths from the one's to the other's.
    // Anything else is another program's.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (found != Found::OldAndNew || header.phase < kInPlaceLifted ||
        size < std::min(header.oldSize, header.newSize) ||
        size > std::max(header.oldSize, header.newSize))
        return sound ? keepCopies() : setAside(folder, name, path);

    // Put the old content back: the save was never reported done, and the old content is what
    // every window last saw confirmed.
    Protection now = protectionToLift(file.get(), st, true);
    lift(file.get(), now);
    errno = 0; // no earlier call's reason for a file replaced since the scan
    Fd writable(
        openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int error = errno;
    bool back = false;
    struct stat writableStat {};
    if (writable && fstat(writable.get(), &writableStat) == 0 &&
        sameIdentity(writableStat, header.device, header.inode)) {
        const CopyUnderWay copying;
        ContentDigest check;
        errno = 0; // nor for a put back that only its read back finds wrong
        back = copyRange(journal.get(), dataAt, writable.get(), 0, header.oldSize, buffer.get(),
                         "putting back") &&
               ftruncate(writable.get(), static_cast<off_t>(header.oldSize)) == 0 &&
               fsync(writable.get()) == 0 && digestFrom(writable.get(), buffer.get(), check) &&
               check == ContentDigest{header.oldSize, header.oldHash};
        error = errno;
    }
    putBack(file.get(), now);
    if (!back) {
        FileOutcome out = failed(error == 0 ? EIO : error, path);
        out.recordKept = journalPath;
        return out;
    }
    putBackIfStillLifted(file.get(), recorded);
    removeRecord(folder, name, path);
    FileOutcome out = outcome(FileStatus::Done);
    out.restored = true;
    return out;
}

} // namespace

bool openJournalFolder(bool create, JournalFolder& out) {
    out.path = journalFolder();
    out.failedPath = out.path;
    if (out.path.empty() || !out.path.starts_with('/')) {
        out.error = ENOENT;
        return false;
    }
    // The administrator's may be entered by others, to look for a mark; never listed.
    const bool privileged = geteuid() == 0;
    const mode_t mode = privileged ? 0711 : 0700;
    int madeError = 0;
    if (create) {
        for (std::size_t slash = out.path.find('/', 1);; slash = out.path.find('/', slash + 1)) {
            const std::string prefix = out.path.substr(0, slash);
            if (mkdir(prefix.c_str(), slash == std::string::npos ? mode : 0755) != 0 &&
                errno != EEXIST) {
                madeError = errno;
                out.failedPath = prefix;
                break;
            }
            if (slash == std::string::npos)
                break;
        }
    }
    out.fd = Fd(open(out.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!out.fd || fstat(out.fd.get(), &st) != 0) {
        // The folder's own reason: the one that kept it from being made, where it was not.
        out.error = madeError != 0 ? madeError : errno;
        out.fd = Fd();
        return false;
    }
    // Another's folder, or one others may write to, is not a place for the old content.
    if (st.st_uid != geteuid() || (st.st_mode & 022) != 0 ||
        (!privileged && (st.st_mode & 077) != 0)) {
        out.fd = Fd();
        out.error = EPERM;
        return false;
    }
    if (privileged && (st.st_mode & 07777) != 0711)
        fchmod(out.fd.get(), 0711);
    out.marksForOthers = privileged;
    return true;
}

FolderLock::FolderLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FolderLock::~FolderLock() {
    heldMark() = Fd(); // before another save may take the folder, and mark anew
    flock(fd_, LOCK_UN);
}

bool privilegedSavePending(const std::string& path) {
    const std::string folder = privilegedJournalFolder();
    if (folder == journalFolder())
        return false; // its own: seen to as any journal of this process's
    // A folder this process may not look into (made 0700 since) hides the mark, not the risk.
    const Fd mark(open(joined(folder, markName(path)).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!mark)
        return errno != ENOENT && errno != ENOTDIR;
    // A save under way holds its mark locked: waited for, for a while, and looked at again.
    constexpr int kWaitMs = 10'000, kPauseMs = 10;
    for (int waited = 0; flock(mark.get(), LOCK_SH | LOCK_NB) != 0; waited += kPauseMs) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kWaitMs)
            return true;
        usleep(kPauseMs * 1000);
    }
    // Removed when the save ended; still there, it was cut short.
    struct stat st {};
    return fstat(mark.get(), &st) != 0 || st.st_nlink > 0;
}

bool saveWithRightsMarked(const std::string& path) {
    struct stat st {};
    return stat(joined(privilegedJournalFolder(), markName(path)).c_str(), &st) == 0;
}

bool journalOfPathMayBeThere(const std::string& folder, const std::string& path) {
    if (folder.empty())
        return false;
    for (const std::string& name : {inPlaceName(path), besideName(path)}) {
        struct stat st {};
        if (lstat(joined(folder, name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return true;
    }
    return false;
}

FileOutcome recoverUnderLock(const JournalFolder& folder, const std::string& path,
                             const Location& at) {
    sweepLeftovers(folder);
    const FileOutcome beside = recoverBeside(folder, path, at);
    if (beside.status != FileStatus::Done)
        return beside;
    FileOutcome out = recoverInPlace(folder, path, at);
    unmarkIfDone(folder, path);
    return out;
}

Fd stagingFile(const JournalFolder& folder) {
    Fd fd(openat(folder.fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // Without O_TMPFILE: a name in our own folder, taken away at once, and swept by the next
    // read or save if this one is cut short in between.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "staging-" + randomSuffix();
        fd = Fd(openat(folder.fd.get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            unlinkat(folder.fd.get(), name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return fd;
}

BesideRecord::BesideRecord(const JournalFolder& folder, const std::string& hostsPath)
    : folder_(folder), hostsPath_(hostsPath),
      recordPath_(joined(folder.path, besideName(hostsPath))) {}

BesideRecord::~BesideRecord() {
    remove();
}

bool BesideRecord::creating(const std::string& name) {
    name_ = name;
    phase_ = kWritten;
    return write();
}

bool BesideRecord::named(const std::string& name, const struct stat& made) {
    name_ = name;
    device_ = static_cast<std::uint64_t>(made.st_dev);
    inode_ = static_cast<std::uint64_t>(made.st_ino);
    phase_ = kNamed;
    return write();
}

bool BesideRecord::lifting(const struct stat& old, const Protection& p) {
    oldDevice_ = static_cast<std::uint64_t>(old.st_dev);
    oldInode_ = static_cast<std::uint64_t>(old.st_ino);
    lifted_ = p;
    phase_ = kLifted;
    return write();
}

// Written whole under a name of its own and renamed into place, so a record is never found
// half-written; flushed, with the folder, before the step it guards.
bool BesideRecord::write() {
    if (!written_ && !mark(folder_, hostsPath_))
        return false;
    RecordHeader header{};
    header.kind = kBeside;
    header.device = device_;
    header.inode = inode_;
    header.oldDevice = oldDevice_;
    header.oldInode = oldInode_;
    header.flags = lifted_.flags;
    std::string bytes = headOf(header, hostsPath_, name_);
    const std::uint32_t phase = stored(phase_);
    std::memcpy(bytes.data() + kPhaseAt, &phase, sizeof phase);
    const std::string name = besideName(hostsPath_);
    const std::string fresh = name + ".new";
    Fd fd(openat(folder_.fd.get(), fresh.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    written_ = true;
    const bool ok =
        fd && writeAll(fd.get(), bytes) && fsync(fd.get()) == 0 &&
        renameat(folder_.fd.get(), fresh.c_str(), folder_.fd.get(), name.c_str()) == 0 &&
        flushFolder(folder_);
    if (!ok) {
        const int error = errno;
        unlinkat(folder_.fd.get(), fresh.c_str(), 0);
        errno = error;
    }
    return ok;
}

void BesideRecord::remove() {
    if (!written_)
        return;
    removeRecord(folder_, besideName(hostsPath_), hostsPath_);
    written_ = false;
}

InPlaceJournal::InPlaceJournal(const JournalFolder& folder, const std::string& hostsPath)
    : folder_(folder), hostsPath_(hostsPath),
      journalPath_(joined(folder.path, inPlaceName(hostsPath))) {}

InPlaceJournal::~InPlaceJournal() {
    if (made_ && !kept_)
        removeRecord(folder_, inPlaceName(hostsPath_), hostsPath_);
}

bool InPlaceJournal::write(int file, const struct stat& st, const ContentDigest& oldContent,
                           int staged, const ContentDigest& newContent, const Protection& toLift,
                           char* buffer, bool& changed) {
    changed = false;
    if (!mark(folder_, hostsPath_))
        return false;
    fd_ = Fd(openat(folder_.fd.get(), inPlaceName(hostsPath_).c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) {
        const int error = errno;
        unmarkIfDone(folder_, hostsPath_);
        errno = error;
        return false;
    }
    made_ = true;
    RecordHeader header{};
    header.kind = kInPlace;
    header.device = static_cast<std::uint64_t>(st.st_dev);
    header.inode = static_cast<std::uint64_t>(st.st_ino);
    header.oldSize = oldContent.size;
    header.oldHash = oldContent.hash;
    header.newSize = newContent.size;
    header.newHash = newContent.hash;
    header.flags = toLift.flags;
    header.mode = toLift.mode;
    header.modeLifted = toLift.modeLifted ? 1 : 0;
    const std::string head = headOf(header, hostsPath_, {});
    off_t end = 0;
    if (!writeAllAt(fd_.get(), head, end))
        return false;
    dataAt_ = end;
    oldContent_ = oldContent;
    // The old content as it is now: it must still be the content the window read, no more and no
    // less (another program may have added to it since it was opened).
    const auto resized = [&] {
        struct stat now {};
        return fstat(file, &now) == 0 && static_cast<std::uint64_t>(now.st_size) != oldContent.size;
    };
    if (resized()) {
        changed = true;
        return false;
    }
    const off_t oldEnd = static_cast<off_t>(oldContent.size);
    if (!copyRange(file, 0, fd_.get(), dataAt_, oldContent.size, buffer)) {
        changed = resized();
        return false;
    }
    if (const ssize_t more = readAt(file, buffer, 1, oldEnd); more != 0) {
        const int error = more < 0 ? errno : EIO;
        changed = more > 0 || resized();
        errno = error;
        return false;
    }
    if (!copyRange(staged, 0, fd_.get(), dataAt_ + oldEnd, newContent.size, buffer))
        return false;
    DigestBuilder digest;
    for (off_t at = dataAt_, stop = dataAt_ + oldEnd; at < stop;) {
        const ssize_t n = readAt(fd_.get(), buffer,
                                 static_cast<std::size_t>(std::min<off_t>(kPiece, stop - at)), at);
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        digest.add({buffer, static_cast<std::size_t>(n)});
        at += n;
    }
    if (digest.result() != oldContent) {
        changed = true;
        return false;
    }
    ContentDigest copied;
    if (!digestFrom(fd_.get(), buffer, copied, dataAt_ + oldEnd))
        return false;
    if (copied != newContent) {
        errno = EIO;
        return false;
    }
    return fsync(fd_.get()) == 0 && setPhase(kWritten) && flushFolder(folder_);
}

bool InPlaceJournal::lifting() {
    return setPhase(kInPlaceLifted);
}

bool InPlaceJournal::restoreInto(int file, char* buffer) {
    ContentDigest check;
    const bool back =
        copyRange(fd_.get(), dataAt_, file, 0, oldContent_.size, buffer, "putting back") &&
        ftruncate(file, static_cast<off_t>(oldContent_.size)) == 0 && fsync(file) == 0 &&
        digestFrom(file, buffer, check);
    if (back && check != oldContent_)
        errno = EIO;
    return back && check == oldContent_;
}

bool InPlaceJournal::setPhase(std::uint32_t next) {
    const std::uint32_t phase = stored(next);
    off_t at = kPhaseAt;
    return writeAllAt(fd_.get(),
                      std::string_view(reinterpret_cast<const char*>(&phase), sizeof phase), at) &&
           fsync(fd_.get()) == 0;
}

} // namespace posix

} // namespace velmora::files
