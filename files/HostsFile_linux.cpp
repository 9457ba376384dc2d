#include "HostsFile.h"

#include "CopySignals.h"
#include "Outcomes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace velmora::files {

std::string errorText(int code) {
    return std::strerror(code);
}

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    bool close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kTempMarker = ".velmora-";
constexpr std::size_t kRandomChars = 6;

FileOutcome failed(int error, const std::string& path) {
    return failedWith(error, error == EACCES || error == EPERM, path);
}

FileKind kindOf(mode_t mode) {
    constexpr std::pair<mode_t, FileKind> kKinds[] = {
        {S_IFREG, FileKind::Regular},
        {S_IFDIR, FileKind::Directory},
        {S_IFCHR, FileKind::CharacterDevice},
        {S_IFBLK, FileKind::BlockDevice},
        {S_IFIFO, FileKind::Fifo},
        {S_IFSOCK, FileKind::Socket},
    };
    for (const auto& [type, kind] : kKinds)
        if ((mode & S_IFMT) == type)
            return kind;
    return FileKind::Other;
}

FileOutcome notRegular(mode_t mode) {
    return notRegularFile(kindOf(mode));
}

// A folder that no one but the administrator or this program's user can change.
bool isSafeFolder(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::deque<std::string> namesOf(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return names;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The folder that holds the file, opened, and the file's name in it.
struct Location {
    Fd folder;
    std::string folderPath;
    std::string name;
};

// Walks the path one name at a time, so what is checked is what is used. A symbolic link is
// followed only where its folder is safe, and after a link only safe folders are entered: no
// one else can then point the save at another file.
bool locate(const std::string& path, Location& out, FileOutcome& problem) {
    std::deque<std::string> names = namesOf(path);
    if (names.empty()) {
        problem = failed(path.empty() ? ENOENT : EISDIR, path);
        return false;
    }
    const bool absolute = path.starts_with('/');
    Fd folder(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string folderPath = absolute ? "/" : ".";
    std::string lastLink;
    std::string finalName;
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        if (!folder) {
            problem = failed(errno, path);
            return false;
        }
        struct stat st {};
        if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && names.empty()) {
                finalName = std::move(name); // a missing file, which a save may create
                break;
            }
            problem = failed(errno, path);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folderStat {};
            if (fstat(folder.get(), &folderStat) != 0 || !isSafeFolder(folderStat)) {
                problem = outcome(FileStatus::UnsafePath);
                problem.link = joined(folderPath, name);
                problem.folder = folderPath;
                return false;
            }
            if (++links > 40) {
                problem = failed(ELOOP, path);
                return false;
            }
            std::string target(4096, '\0');
            const ssize_t n =
                readlinkat(folder.get(), name.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                problem = failed(errno, path);
                return false;
            }
            target.resize(static_cast<std::size_t>(n));
            lastLink = joined(folderPath, name);
            std::deque<std::string> more = namesOf(target);
            names.insert(names.begin(), more.begin(), more.end());
            if (target.starts_with('/')) {
                folder = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                folderPath = "/";
            }
            if (names.empty()) {
                problem = failed(EISDIR, path);
                return false;
            }
            continue;
        }
        if (names.empty()) {
            finalName = std::move(name);
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            problem = failed(ENOTDIR, path);
            return false;
        }
        Fd next(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            problem = failed(errno, path);
            return false;
        }
        struct stat nextStat {};
        if (!lastLink.empty() && (fstat(next.get(), &nextStat) != 0 || !isSafeFolder(nextStat))) {
            problem = outcome(FileStatus::UnsafePath);
            problem.link = lastLink;
            problem.folder = joined(folderPath, name);
            return false;
        }
        folder = std::move(next);
        folderPath = joined(folderPath, name);
    }
    out.folder = std::move(folder);
    out.folderPath = std::move(folderPath);
    out.name = std::move(finalName);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeAllAt(int fd, std::string_view bytes, off_t& at) {
    while (!bytes.empty()) {
        const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

// Reads the whole file from its start, piece by piece; false with errno on a read error.
bool readAll(int fd, const std::function<void(std::string_view)>& onChunk) {
    std::string buffer(kPiece, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
    }
}

bool digestOf(int fd, ContentDigest& digest) {
    DigestBuilder builder;
    if (!readAll(fd, [&](std::string_view chunk) { builder.add(chunk); }))
        return false;
    digest = builder.result();
    return true;
}

FileState stateOf(const struct stat& st, const ContentDigest& content) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            content};
}

bool sameFile(const struct stat& st, const FileState& expected) {
    return expected.exists && static_cast<std::uint64_t>(st.st_dev) == expected.device &&
           static_cast<std::uint64_t>(st.st_ino) == expected.inode;
}

// Whether the file is still the one expected, content and all; checked as late as possible.
bool stillAsExpected(const Location& at, const FileState& expected) {
    struct stat st {};
    if (!expected.exists)
        return fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
               errno == ENOENT;
    Fd fd(openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ContentDigest now;
    return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, expected) &&
           static_cast<std::uint64_t>(st.st_size) == expected.content.size &&
           digestOf(fd.get(), now) && now == expected.content;
}

std::string randomSuffix() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string suffix;
    for (std::size_t i = 0; i < kRandomChars; ++i)
        suffix += kChars[pick(engine)];
    return suffix;
}

std::vector<std::string> attributeNames(int fd) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t n = flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ERANGE)
            continue;
        std::vector<std::string> names;
        for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
            names.emplace_back(list.c_str() + at);
            at += names.back().size() + 1;
        }
        return names;
    }
    return {};
}

// Gives the new file exactly the old one's extended attributes: its security label and ACLs
// above all, which confined services need to read it. On failure names the attribute.
bool copyAttributes(int from, int to, std::string& failedName) {
    const std::vector<std::string> wanted = attributeNames(from);
    for (const std::string& name : wanted) {
        std::string value;
        ssize_t n = -1;
        for (int attempt = 0; attempt < 5; ++attempt) {
            n = fgetxattr(from, name.c_str(), nullptr, 0);
            if (n < 0)
                break;
            value.resize(static_cast<std::size_t>(n));
            n = fgetxattr(from, name.c_str(), value.data(), value.size());
            if (n >= 0 || errno != ERANGE)
                break;
        }
        if (n < 0 ||
            fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) {
            failedName = name;
            return false;
        }
    }
    // What the folder gave the new file by default and the old one did not have.
    for (const std::string& name : attributeNames(to))
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            fremovexattr(to, name.c_str());
    return true;
}

void ignoreFileSizeSignal() {
    // A file-size limit must fail the write, not kill the program.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

void flushFolder(const Location& at) {
    Fd folder(openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        fsync(folder.get());
}

std::string hexOf(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

std::function<void(std::string_view)>& stepHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

void step(std::string_view name) {
    if (stepHook())
        stepHook()(name);
}

std::string& journalFolderOverride() {
    static std::string folder;
    return folder;
}

// The folder of our journals, which only this user may enter; made if asked.
struct JournalFolder {
    Fd fd;
    std::string path;
    int error = 0;
};

bool openJournalFolder(bool create, JournalFolder& out) {
    out.path = journalFolder();
    if (out.path.empty() || !out.path.starts_with('/')) {
        out.error = ENOENT;
        return false;
    }
    if (create) {
        // Each missing folder on the way, for a user's state folder that is not there yet.
        for (std::size_t slash = out.path.find('/', 1);; slash = out.path.find('/', slash + 1)) {
            const std::string prefix = out.path.substr(0, slash);
            if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
                break; // opening it below says why
            if (slash == std::string::npos)
                break;
        }
    }
    out.fd = Fd(open(out.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!out.fd || fstat(out.fd.get(), &st) != 0) {
        out.error = errno;
        return false;
    }
    // Another's folder, or one others may enter, is not a place for the old content.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        out.fd = Fd();
        out.error = EPERM;
        return false;
    }
    return true;
}

// One save or undo at a time for this user; the lock goes with the process, kill or not.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { flock(fd_, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// A journal names what a save of one path has under way: the old content of a file rewritten
// in place, or the new file it named beside the hosts file. It is complete once written and
// flushed whole; before that, the save has not touched anything else.
constexpr char kJournalMagic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '1'};
enum : std::uint32_t { kInPlace = 1, kNewFileBeside = 2 };
constexpr std::uint32_t kMaxJournalText = 4096;

struct JournalHeader {
    char magic[8];
    std::uint32_t kind;
    std::uint32_t complete;
    std::uint64_t device; // of the file rewritten in place, or of the new file beside it
    std::uint64_t inode;
    std::uint64_t oldSize;
    std::uint64_t oldHash;
    std::uint64_t newSize;
    std::uint64_t newHash;
    std::uint32_t pathLength;
    std::uint32_t nameLength;
    std::uint32_t flags; // the immutable and append-only flags the file had, to be put back
    std::uint32_t mode;  // the mode the file had (in place), to be put back
    std::uint64_t check; // of all else here, complete aside, and of the path and the name
};
constexpr off_t kCompleteAt = offsetof(JournalHeader, complete);

// One journal of each kind per path: a save that cannot rename goes on in place.
std::string journalName(const std::string& path, std::uint32_t kind) {
    DigestBuilder digest;
    digest.add(path);
    return (kind == kInPlace ? "in-place-" : "beside-") + hexOf(digest.result().hash);
}

std::uint64_t checkOf(JournalHeader header, std::string_view path, std::string_view name) {
    header.complete = 0;
    header.check = 0;
    DigestBuilder digest;
    digest.add(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
    digest.add(path);
    digest.add(name);
    return digest.result().hash;
}

JournalHeader journalHeader(std::uint32_t kind, const struct stat& of, const std::string& path,
                            const std::string& name) {
    JournalHeader header{};
    std::memcpy(header.magic, kJournalMagic, sizeof kJournalMagic);
    header.kind = kind;
    header.device = static_cast<std::uint64_t>(of.st_dev);
    header.inode = static_cast<std::uint64_t>(of.st_ino);
    header.pathLength = static_cast<std::uint32_t>(path.size());
    header.nameLength = static_cast<std::uint32_t>(name.size());
    return header;
}

// Writes the header, path and name at the journal's start; returns where data may follow.
bool writeJournalHead(int fd, JournalHeader header, const std::string& path,
                      const std::string& name, off_t& end) {
    header.check = checkOf(header, path, name);
    std::string head(reinterpret_cast<const char*>(&header), sizeof header);
    head += path;
    head += name;
    end = 0;
    return writeAllAt(fd, head, end);
}

bool sameIdentity(const struct stat& st, const JournalHeader& header) {
    return static_cast<std::uint64_t>(st.st_dev) == header.device &&
           static_cast<std::uint64_t>(st.st_ino) == header.inode;
}

// Copies size bytes from fromAt to toAt through the buffer, which the caller allocated before;
// false with errno.
bool copyRange(int from, off_t fromAt, int to, off_t toAt, std::uint64_t size, char* buffer,
               std::string_view afterFirstPiece = {}) {
    off_t at = 0;
    while (size > 0) {
        const ssize_t n = pread(from, buffer, std::min<std::uint64_t>(size, kPiece), fromAt + at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // shorter than it was written
            return false;
        }
        off_t written = toAt + at;
        if (!writeAllAt(to, std::string_view(buffer, static_cast<std::size_t>(n)), written))
            return false;
        at += n;
        size -= static_cast<std::uint64_t>(n);
        if (!afterFirstPiece.empty())
            step(std::exchange(afterFirstPiece, {}));
    }
    return true;
}

// The digest of a file from an offset to its end, through a buffer allocated before.
bool digestWith(int fd, char* buffer, DigestBuilder& digest, ContentDigest& result,
                off_t from = 0) {
    digest.reset();
    for (off_t at = from;;) {
        const ssize_t n = pread(fd, buffer, kPiece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        digest.add(std::string_view(buffer, static_cast<std::size_t>(n)));
        at += n;
    }
    result = digest.result();
    return true;
}

// What keeps a file from being changed: lifted only for the moment of a write, then put back.
struct Protection {
    int lifted = 0;  // the immutable and append-only flags taken away
    mode_t mode = 0; // the mode as found
    bool modeLifted = false;
};

Protection liftProtection(int fd, const struct stat& st, bool writableMode) {
    Protection p;
    p.mode = st.st_mode & 07777;
#ifdef __linux__
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        const int lifted = flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
        flags &= ~lifted;
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
            p.lifted = lifted;
    }
#endif
    // The administrator writes whatever the mode; the owner needs its write bit.
    if (writableMode && geteuid() != 0 && (st.st_mode & S_IWUSR) == 0 &&
        fchmod(fd, p.mode | S_IWUSR) == 0)
        p.modeLifted = true;
    return p;
}

// Gives the file at fd (the old one, or the new one in its place) what was lifted.
void putProtectionBack(int fd, const Protection& p) {
    if (p.modeLifted)
        fchmod(fd, p.mode);
#ifdef __linux__
    int flags = 0;
    if (p.lifted != 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= p.lifted;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
#endif
}

// The immutable and append-only flags the file has now.
std::uint32_t protectiveFlags(int fd) {
#ifdef __linux__
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        return static_cast<std::uint32_t>(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
#endif
    return 0;
}

// What a save that was cut short had lifted goes back on the file.
void putRecordedProtectionBack(int fd, std::uint32_t flags, std::optional<mode_t> mode) {
    struct stat st {};
    if (mode && fstat(fd, &st) == 0 && (st.st_mode & 07777) != *mode)
        fchmod(fd, *mode);
#ifdef __linux__
    int now = 0;
    if (flags != 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
        (static_cast<std::uint32_t>(now) & flags) != flags) {
        now |= static_cast<int>(flags);
        ioctl(fd, FS_IOC_SETFLAGS, &now);
    }
#endif
}

// A file of ours with no name: nothing is left of it, whatever happens.
Fd anonymousFile(int folder) {
    Fd fd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // Without O_TMPFILE: a name in our own folder, taken away at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "staging-" + randomSuffix();
        fd = Fd(
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            unlinkat(folder, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return fd;
}

// Removes a journal on every way out but keep().
class JournalFile {
public:
    JournalFile(const JournalFolder& folder, std::string name)
        : folder_(folder), name_(std::move(name)),
          fd_(openat(folder.fd.get(), name_.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (!fd_)
            name_.clear();
    }
    ~JournalFile() { remove(); }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    std::string path() const { return joined(folder_.path, name_); }
    void keep() { name_.clear(); }
    void remove() {
        if (name_.empty())
            return;
        unlinkat(folder_.fd.get(), name_.c_str(), 0);
        fsync(folder_.fd.get());
        name_.clear();
    }

private:
    const JournalFolder& folder_;
    std::string name_;
    Fd fd_;
};

// Undoes what a save of this path left when it was cut short, before anything else is done
// with the file: the old content goes back over a half-copied file, a new file left beside it
// is removed. Done, with restored set when the old content went back; Failed when a journal
// could not be carried out, which is then kept.
FileOutcome undoJournal(const JournalFolder& folder, const std::string& name,
                        const std::string& path, const Location& at) {
    FileOutcome done = outcome(FileStatus::Done);
    const std::string journalPath = joined(folder.path, name);
    Fd journal(openat(folder.fd.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal)
        return errno == ENOENT ? done : failed(errno, journalPath);
    const auto drop = [&] {
        unlinkat(folder.fd.get(), name.c_str(), 0);
        fsync(folder.fd.get());
        return done;
    };
    JournalHeader header{};
    off_t headAt = 0;
    const ssize_t got = pread(journal.get(), &header, sizeof header, 0);
    if (got != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.magic, kJournalMagic, sizeof kJournalMagic) != 0 ||
        header.pathLength > kMaxJournalText || header.nameLength > kMaxJournalText)
        return drop(); // cut short while it was written: nothing else was touched yet
    std::string recordedPath(header.pathLength, '\0'), recordedName(header.nameLength, '\0');
    headAt = sizeof header;
    if (pread(journal.get(), recordedPath.data(), recordedPath.size(), headAt) !=
            static_cast<ssize_t>(recordedPath.size()) ||
        pread(journal.get(), recordedName.data(), recordedName.size(),
              headAt + static_cast<off_t>(recordedPath.size())) !=
            static_cast<ssize_t>(recordedName.size()) ||
        header.check != checkOf(header, recordedPath, recordedName))
        return drop();
    if (recordedPath != path)
        return done; // another path's, whose name came out the same
    const off_t dataAt = headAt + static_cast<off_t>(recordedPath.size() + recordedName.size());

    struct stat st {};
    if (header.kind == kNewFileBeside) {
        // Only the very file the save made, by its identity, never another of the same name.
        if (recordedName.find('/') == std::string::npos &&
            fstatat(at.folder.get(), recordedName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid() && sameIdentity(st, header))
            unlinkat(at.folder.get(), recordedName.c_str(), 0);
        // Cut short between lifting the flags and putting them back: the file, old or new,
        // gets them again.
        if (header.flags != 0) {
            Fd file(openat(at.folder.get(), at.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode))
                putRecordedProtectionBack(file.get(), header.flags, std::nullopt);
        }
        return drop();
    }
    if (header.kind != kInPlace || header.complete != 1)
        return drop();

    Fd file(
        openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !sameIdentity(st, header))
        return !file && errno != ENOENT ? failed(errno, path) : drop(); // replaced since
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    DigestBuilder digest;
    ContentDigest now;
    const ContentDigest oldContent{header.oldSize, header.oldHash};
    const ContentDigest newContent{header.newSize, header.newHash};
    if (!digestWith(file.get(), buffer.get(), digest, now))
        return failed(errno, path);
    const mode_t recordedMode = static_cast<mode_t>(header.mode);
    if (now == oldContent || now == newContent) {
        putRecordedProtectionBack(file.get(), header.flags, recordedMode);
        return drop(); // never begun, or finished
    }

    const Protection p = liftProtection(file.get(), st, true);
    Fd writable(
        openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool back = false;
    int error = errno;
    struct stat writableStat {};
    if (writable && fstat(writable.get(), &writableStat) == 0 &&
        sameIdentity(writableStat, header)) {
        const CopyUnderWay held;
        back = copyRange(journal.get(), dataAt, writable.get(), 0, header.oldSize, buffer.get()) &&
               ftruncate(writable.get(), static_cast<off_t>(header.oldSize)) == 0 &&
               fsync(writable.get()) == 0;
        error = errno;
        back = back && digestWith(writable.get(), buffer.get(), digest, now) && now == oldContent;
    }
    putProtectionBack(file.get(), p);
    if (!back) {
        FileOutcome out = failed(error == 0 ? EIO : error, path);
        out.safetyCopy = journalPath;
        return out;
    }
    putRecordedProtectionBack(file.get(), header.flags, recordedMode);
    drop();
    done.restored = true;
    return done;
}

FileOutcome undoInterruptedSave(const JournalFolder& folder, const std::string& path,
                                const Location& at) {
    FileOutcome beside = undoJournal(folder, journalName(path, kNewFileBeside), path, at);
    if (beside.status != FileStatus::Done)
        return beside;
    return undoJournal(folder, journalName(path, kInPlace), path, at);
}

// Writes the content over the file itself, for files whose identity a rename would break. The
// whole new content is first written and checked in a file of our own; the old content then
// waits in the journal until the new one is in place and read back.
FileOutcome saveInPlace(const Location& at, const std::string& path, const FileState& expected,
                        const ChunkSource& source, const JournalFolder& folder) {
    Fd file(
        openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return failed(errno, path);
    struct stat st {};
    if (fstat(file.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    if (!sameFile(st, expected))
        return outcome(FileStatus::Changed);

    Fd staged = anonymousFile(folder.fd.get());
    if (!staged)
        return failed(errno, folder.path);
    DigestBuilder digest;
    for (std::string chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(staged.get(), chunk))
            return failed(errno, folder.path);
    }
    const ContentDigest newContent = digest.result();
    // All a write and an undo need is allocated now, before the file is touched.
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    ContentDigest check;
    if (fsync(staged.get()) != 0 || !digestWith(staged.get(), buffer.get(), digest, check))
        return failed(errno, folder.path);
    if (check != newContent)
        return failed(EIO, folder.path);
    step("staged");

    JournalFile journal(folder, journalName(path, kInPlace));
    if (!journal)
        return failed(errno, joined(folder.path, journalName(path, kInPlace)));
    JournalHeader header = journalHeader(kInPlace, st, path, {});
    header.oldSize = expected.content.size;
    header.oldHash = expected.content.hash;
    header.newSize = newContent.size;
    header.newHash = newContent.hash;
    header.flags = protectiveFlags(file.get());
    header.mode = st.st_mode & 07777;
    off_t dataAt = 0;
    if (!writeJournalHead(journal.fd(), header, path, {}, dataAt))
        return failed(errno, journal.path());
    // The old content as it is now: it must still be the content the window read.
    if (!copyRange(file.get(), 0, journal.fd(), dataAt, static_cast<std::uint64_t>(st.st_size),
                   buffer.get()))
        return failed(errno, journal.path());
    // What the journal holds after its head, read back.
    ContentDigest journaled;
    if (!digestWith(journal.fd(), buffer.get(), digest, journaled, dataAt))
        return failed(errno, journal.path());
    if (journaled != expected.content)
        return outcome(FileStatus::Changed);
    const std::uint32_t complete = 1;
    off_t completeAt = kCompleteAt;
    if (fsync(journal.fd()) != 0 ||
        !writeAllAt(journal.fd(),
                    std::string_view(reinterpret_cast<const char*>(&complete), sizeof complete),
                    completeAt) ||
        fsync(journal.fd()) != 0 || fsync(folder.fd.get()) != 0)
        return failed(errno, journal.path());
    step("journal written");

    const CopyUnderWay held;
    const Protection p = liftProtection(file.get(), st, true);
    Fd live(openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat liveStat {};
    if (!live || fstat(live.get(), &liveStat) != 0 || !sameFile(liveStat, expected)) {
        const int error = errno;
        putProtectionBack(file.get(), p);
        return live ? outcome(FileStatus::Changed) : failed(error, path);
    }
    bool written =
        copyRange(staged.get(), 0, live.get(), 0, newContent.size, buffer.get(), "copying") &&
        ftruncate(live.get(), static_cast<off_t>(newContent.size)) == 0 && fsync(live.get()) == 0;
    const int error = errno;
    ContentDigest now;
    const bool verified =
        written && digestWith(live.get(), buffer.get(), digest, now) && now == newContent;
    if (!verified) {
        // The old content goes back from the journal, which stays if even that fails.
        const bool back =
            copyRange(journal.fd(), dataAt, live.get(), 0, expected.content.size, buffer.get()) &&
            ftruncate(live.get(), static_cast<off_t>(expected.content.size)) == 0 &&
            fsync(live.get()) == 0 && digestWith(live.get(), buffer.get(), digest, now) &&
            now == expected.content;
        putProtectionBack(live.get(), p);
        if (!back) {
            FileOutcome out = failed(written ? EIO : error, path);
            out.safetyCopy = journal.path();
            journal.keep();
            return out;
        }
        return written ? outcome(FileStatus::NotVerified) : failed(error, path);
    }
    putProtectionBack(live.get(), p);
    journal.remove();
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(st, newContent);
    return out;
}

// The new file beside the hosts file. It has no name until it is whole; the journal records
// its name and identity before it gets one, so a save cut short in between leaves nothing that
// the next one cannot tell for its own.
class NewFileBeside {
public:
    NewFileBeside(const Location& at, const JournalFolder& folder, const std::string& hostsPath)
        : at_(at), folder_(folder), hostsPath_(hostsPath) {
        fd_ = Fd(openat(at.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_ || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
            error_ = errno;
            return;
        }
        // A file system without nameless files: named at once, and recorded at once.
        for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
            name_ = at.name + std::string(kTempMarker) + randomSuffix();
            fd_ = Fd(openat(at.folder.get(), name_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_ && errno != EEXIST)
                break;
        }
        error_ = errno;
        if (!fd_) {
            name_.clear();
            return;
        }
        if (!record()) {
            error_ = errno;
            fd_ = Fd();
            unlinkat(at.folder.get(), name_.c_str(), 0);
            name_.clear();
        }
    }
    ~NewFileBeside() {
        if (!name_.empty() && !renamed_)
            unlinkat(at_.folder.get(), name_.c_str(), 0);
        if (recorded_)
            unlinkat(folder_.fd.get(), journalName(hostsPath_, kNewFileBeside).c_str(), 0);
    }
    NewFileBeside(const NewFileBeside&) = delete;
    NewFileBeside& operator=(const NewFileBeside&) = delete;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    bool close() { return fd_.close(); }

    // Gives the whole file its name beside the hosts file, recording the protective flags of
    // the file it replaces; false with errno.
    bool name(std::uint32_t flags) {
        flags_ = flags;
        if (!name_.empty())
            return record();
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = at_.name + std::string(kTempMarker) + randomSuffix();
            if (!record())
                break;
            if (linkAt(name_))
                return true;
            if (errno != EEXIST)
                break;
        }
        name_.clear();
        return false;
    }
    const std::string& nameBeside() const { return name_; }
    void renamed() { renamed_ = true; }

private:
    bool linkAt(const std::string& name) {
        if (linkat(fd_.get(), "", at_.folder.get(), name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        // Without the right to link by descriptor: through the process's own view of it.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        return linkat(AT_FDCWD, self.c_str(), at_.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) ==
               0;
    }
    bool record() {
        struct stat st {};
        if (fstat(fd_.get(), &st) != 0)
            return false;
        const std::string journal = journalName(hostsPath_, kNewFileBeside);
        Fd fd(openat(folder_.fd.get(), journal.c_str(),
                     O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        recorded_ = recorded_ || static_cast<bool>(fd);
        off_t end = 0;
        JournalHeader header = journalHeader(kNewFileBeside, st, hostsPath_, name_);
        header.complete = 1;
        header.flags = flags_;
        return fd && writeJournalHead(fd.get(), header, hostsPath_, name_, end);
    }

    const Location& at_;
    const JournalFolder& folder_;
    const std::string& hostsPath_;
    Fd fd_;
    std::string name_;
    int error_ = 0;
    std::uint32_t flags_ = 0;
    bool recorded_ = false;
    bool renamed_ = false;
};

// Whether this process may write the file itself, or lift what keeps it from doing so: only
// then is the whole content staged for an in-place write. A window without the rights goes
// to the administrator's helper at once.
bool mayRewrite(const Location& at, const struct stat& st) {
    return geteuid() == 0 || st.st_uid == geteuid() ||
           faccessat(at.folder.get(), at.name.c_str(), W_OK, AT_EACCESS) == 0;
}

FileOutcome saveLocked(const Location& at, const std::string& path, const FileState& expected,
                       const ChunkSource& source, const JournalFolder& journals) {
    const int folder = at.folder.get();
    const char* name = at.name.c_str();

    struct stat old {};
    const bool exists = fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failed(errno, path);
    if (exists && !S_ISREG(old.st_mode))
        return notRegular(old.st_mode);
    if (exists != expected.exists || (exists && !sameFile(old, expected)))
        return outcome(FileStatus::Changed);
    // A rename would leave the other names of the file with the old content.
    if (exists && old.st_nlink > 1)
        return mayRewrite(at, old) ? saveInPlace(at, path, expected, source, journals)
                                   : failed(EACCES, path);

    NewFileBeside temp(at, journals, path);
    if (!temp) {
        const int error = temp.error();
        // A folder that takes no new file.
        if (exists && (error == EACCES || error == EPERM) && mayRewrite(at, old))
            return saveInPlace(at, path, expected, source, journals);
        return failed(error, path);
    }
    Fd original;
    if (exists) {
        original = Fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat made {};
        if (!original || fstat(temp.fd(), &made) != 0)
            return failed(errno, path);
        // Exactly the old owner and group, whatever the folder would give a new file.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            fchown(temp.fd(), old.st_uid, old.st_gid) != 0)
            return failed(errno, path);
        std::string attribute;
        if (!copyAttributes(original.get(), temp.fd(), attribute)) {
            FileOutcome out = failed(errno, path);
            out.attribute = attribute;
            return out;
        }
    }
    if (fchmod(temp.fd(), exists ? (old.st_mode & 07777) : 0644) != 0)
        return failed(errno, path);

    DigestBuilder digest;
    off_t written = 0;
    for (std::string chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(temp.fd(), chunk))
            return failed(errno, path);
#ifdef __linux__
        // Start each piece on its way to the disk now, so the final flush finds little left.
        sync_file_range(temp.fd(), written, static_cast<off_t>(chunk.size()),
                        SYNC_FILE_RANGE_WRITE);
#endif
        written += static_cast<off_t>(chunk.size());
    }
    struct stat made {};
    if (fstat(temp.fd(), &made) != 0 || fsync(temp.fd()) != 0)
        return failed(errno, path);
    step("written");

    if (!stillAsExpected(at, expected))
        return outcome(FileStatus::Changed);
    if (!temp.name(exists ? protectiveFlags(original.get()) : 0))
        return failed(errno, path);
    step("named");
    // An immutable or append-only file cannot be renamed over: lifted now, put back after.
    const Protection p = exists ? liftProtection(original.get(), old, false) : Protection{};
    step("lifted");
    int renamed;
    if (exists) {
        renamed = renameat(folder, temp.nameBeside().c_str(), folder, name);
    } else {
        // Created only if no other program created it meanwhile.
        renamed = renameat2(folder, temp.nameBeside().c_str(), folder, name, RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
            renamed = renameat(folder, temp.nameBeside().c_str(), folder, name);
        else if (renamed != 0 && errno == EEXIST)
            return outcome(FileStatus::Changed);
    }
    if (renamed != 0) {
        const int error = errno;
        if (exists)
            putProtectionBack(original.get(), p);
        // A mount point (a file bind-mounted over, as in containers) cannot be renamed over.
        if (exists && (error == EBUSY || error == EXDEV)) {
            off_t from = 0;
            std::string piece(kPiece, '\0');
            const ChunkSource again = [&](std::string& chunk) {
                const ssize_t n = pread(temp.fd(), piece.data(), piece.size(), from);
                if (n < 0)
                    throw std::runtime_error(errorText(errno));
                from += n;
                chunk.assign(piece.data(), static_cast<std::size_t>(n));
                return n > 0;
            };
            return saveInPlace(at, path, expected, again, journals);
        }
        return failed(error, path);
    }
    temp.renamed(); // it is the file now
    step("renamed");
    putProtectionBack(temp.fd(), p);
    if (!temp.close())
        return failed(errno, path);
    flushFolder(at);

    // Another program (a security tool, say) may block or rewrite the file behind our back.
    Fd check(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ContentDigest found;
    if (!check || !digestOf(check.get(), found) || found != digest.result())
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(made, digest.result());
    return out;
}

} // namespace

std::string journalFolder() {
    if (!journalFolderOverride().empty())
        return journalFolderOverride();
    if (geteuid() == 0)
        return "/var/lib/velmora";
    // A user's own state folder, from the account database: never from the environment.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return joined(found->pw_dir, ".local/state/velmora");
}

void setJournalFolder(std::string folder) {
    journalFolderOverride() = std::move(folder);
}

void setSaveStepHook(std::function<void(std::string_view step)> hook) {
    stepHook() = std::move(hook);
}

void setPrivilegedJournalFolder(std::string) {}

FileOutcome recoverInterruptedSave(const std::string& path) {
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem))
        return problem;
    JournalFolder journals;
    if (!openJournalFolder(false, journals))
        return outcome(FileStatus::Done);
    const FolderLock lock(journals.fd.get());
    return undoInterruptedSave(journals, path, at);
}

FileOutcome readHostsFile(const std::string& path, const std::function<void(std::size_t)>& onSize,
                          const std::function<void(std::string_view)>& onChunk) {
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem)) {
        // A missing folder, or a parent that is a file: nothing there to lose.
        if (problem.status == FileStatus::Failed &&
            (problem.error == ENOENT || problem.error == ENOTDIR))
            return outcome(FileStatus::Missing);
        return problem;
    }
    bool restored = false;
    if (JournalFolder journals; openJournalFolder(false, journals)) {
        const FolderLock lock(journals.fd.get());
        const FileOutcome undone = undoInterruptedSave(journals, path, at);
        if (undone.status != FileStatus::Done)
            return undone;
        restored = undone.restored;
    }
    struct stat st {};
    if (fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? outcome(FileStatus::Missing) : failed(errno, path);
    // Never open what is not a plain file: a device may block, or never end.
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    Fd fd(openat(at.folder.get(), at.name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? outcome(FileStatus::Missing) : failed(errno, path);
    if (fstat(fd.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    if (onSize)
        onSize(static_cast<std::size_t>(st.st_size));
    DigestBuilder digest;
    if (!readAll(fd.get(), [&](std::string_view chunk) {
            digest.add(chunk);
            onChunk(chunk);
        }))
        return failed(errno, path);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(st, digest.result());
    out.restored = restored;
    return out;
}

FileOutcome saveHostsFile(const std::string& path, const FileState& expected,
                          const ChunkSource& source) {
    ignoreFileSizeSignal();
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem))
        return problem;
    JournalFolder journals;
    if (!openJournalFolder(true, journals)) {
        // A user without a home to keep it in: the administrator's helper has a folder of its own.
        FileOutcome out = failed(journals.error, journals.path);
        out.denied = geteuid() != 0;
        return out;
    }
    const FolderLock lock(journals.fd.get());
    const FileOutcome undone = undoInterruptedSave(journals, path, at);
    if (undone.status != FileStatus::Done)
        return undone;
    FileOutcome out = saveLocked(at, path, expected, source, journals);
    out.restored = undone.restored;
    return out;
}

} // namespace velmora::files
