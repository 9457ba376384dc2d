/*
 * Reads and replaces the hosts file so that a failure or another program's change ends in a
 * reported status. Reading and saving both start by resolving the path to an open folder and a
 * name, and later calls work relative to that descriptor. A read returns the file's device, inode
 * and content digest as a FileState; a save takes that state back and answers Changed if the file
 * no longer matches it. The usual save fills a temporary file in the same folder, gives it the old
 * file's owner, attributes and mode, flushes it, renames it over the target and reads it back.
 * Hard-linked files, folders that refuse new files and mount points are written in place instead,
 * with a safety copy to restore from.
 */
#include "HostsFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace platform {

// strerror returns a pointer into storage that a later call may overwrite, so the text is copied
// into the returned string.
std::string errorText(int code) {
    return std::strerror(code);
}

namespace {

// Owns one descriptor and closes it on destruction. Moving leaves -1 behind, so two objects do not
// close the same number.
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
    // Unlike the destructor, this reports whether close succeeded. The member becomes -1 first, so
    // the destructor does not close the descriptor a second time even when close fails.
    bool close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0;
    }
    // Hands the descriptor to another owner without closing it, as removeLeftovers does once a
    // directory stream has taken it over.
    int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// One MiB: the buffer size for readAll and for replaying the temporary file after a refused
// rename.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kTempMarker = ".velmora-";
constexpr std::string_view kSafetyMarker = ".velmora-safety-";
// Shared by randomSuffix and removeLeftovers: the cleanup recognises leftovers by this exact
// length, so both have to use the same value.
constexpr std::size_t kRandomChars = 6;

FileOutcome outcome(FileStatus status) {
    FileOutcome out;
    out.status = status;
    return out;
}

// Callers pass errno straight in, so it has to be read before another system call can overwrite
// it.
FileOutcome failed(int error, const std::string& path) {
    FileOutcome out = outcome(FileStatus::Failed);
    out.error = error;
    // Both codes mean that permission was refused: EACCES usually comes from mode bits, EPERM from
    // ownership or file flags.
    out.denied = error == EACCES || error == EPERM;
    out.failedPath = path;
    return out;
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

FileOutcome notRegular(mode_t mode) {
    FileOutcome out = outcome(FileStatus::NotRegular);
    out.kind = kindOf(mode);
    return out;
}

// A folder that no one but the administrator or this program's user can change.
bool isSafeFolder(const struct stat& st) {
    // The write bits of group and others must both be clear. Mode 0755 & 0022 is 0 and passes;
    // mode 1777 & 0022 is 0022 and fails, because the sticky bit is not taken into account.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Splits a path at its slashes, dropping empty names and "." but keeping "..", which locate then
// opens like any other folder. For example "/etc//./hosts" gives "etc" and "hosts", and a trailing
// slash leaves no extra name.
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

// The root already ends in a slash, so "/" and "etc" give "/etc" and not "//etc".
std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The folder that holds the file, opened, and the file's name in it.
struct Location {
    // Opened with O_PATH: good as a base for the *at calls, but not for listing or flushing, so
    // code that needs those reopens "." through it.
    Fd folder;
    // Text for messages and for building display paths; file access goes through the descriptor.
    std::string folderPath;
    std::string name;
};

// Walks the path one name at a time, so what is checked is what is used. A symbolic link is
// followed only where its folder is safe, and after a link only safe folders are entered: no
// one else can then point the save at another file.
bool locate(const std::string& path, Location& out, FileOutcome& problem) {
    // The names still to be walked. Following a link puts its target's names at the front, so the
    // loop handles them like the original ones. On success only out is filled, on failure only
    // problem.
    std::deque<std::string> names = namesOf(path);
    if (names.empty()) {
        problem = failed(path.empty() ? ENOENT : EISDIR, path);
        return false;
    }
    const bool absolute = path.starts_with('/');
    Fd folder(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string folderPath = absolute ? "/" : ".";
    // The last link followed. Once it is set, each folder entered by name has to pass
    // isSafeFolder, and this is the link named in the report.
    std::string lastLink;
    std::string finalName;
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        // Covers both the first open and the reopening of the root after an absolute link, whose
        // errno is still in place here.
        if (!folder) {
            problem = failed(errno, path);
            return false;
        }
        struct stat st {};
        if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last name may be missing. A missing folder earlier in the path is a
            // failure.
            if (errno == ENOENT && names.empty()) {
                finalName = std::move(name); // a missing file, which a save may create
                break;
            }
            problem = failed(errno, path);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folderStat {};
            // The folder is examined through the descriptor already held, so it is the same folder
            // the link is then read from.
            if (fstat(folder.get(), &folderStat) != 0 || !isSafeFolder(folderStat)) {
                problem = outcome(FileStatus::UnsafePath);
                problem.link = joined(folderPath, name);
                problem.folder = folderPath;
                return false;
            }
            // Ends link loops: two links that point at each other reach the 41st step and fail
            // with ELOOP.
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
            // What remained of the path follows the target's names. With /etc/hosts linking to
            // "../run/x/hosts", the list becomes "..", "run", "x", "hosts", walked from /etc, and
            // the first three are each checked as folders.
            names.insert(names.begin(), more.begin(), more.end());
            // An absolute target starts again from the root; a relative one goes on from the
            // folder that holds the link.
            if (target.starts_with('/')) {
                folder = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                folderPath = "/";
            }
            // A target such as "/" with nothing after it leaves no file name to work on.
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
        // If the folder was swapped for a symbolic link after the check above, O_NOFOLLOW with
        // O_DIRECTORY makes this open fail instead of following it.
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

// A write may take only part of the bytes, so the rest is offered again; EINTR means nothing was
// written and the call is simply repeated. On false, errno tells why.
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

// Moves the offset forward by what was really written, so after the last chunk it equals the
// content's length. saveInPlace and its restore step pass that value to ftruncate.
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
        // pread takes its own offset and leaves the descriptor's alone, so a file just written can
        // be read from its start without seeking, and the same descriptor can be read repeatedly.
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

// Sets the digest only after a complete read; on a read error it keeps its former value and errno
// tells why.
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

// Compares identity only: a file rewritten in place still matches, which is why callers that need
// certainty compare the digest too.
bool sameFile(const struct stat& st, const FileState& expected) {
    return expected.exists && static_cast<std::uint64_t>(st.st_dev) == expected.device &&
           static_cast<std::uint64_t>(st.st_ino) == expected.inode;
}

// Whether the file is still the one expected, content and all; checked as late as possible.
bool stillAsExpected(const Location& at, const FileState& expected) {
    struct stat st {};
    // When no file was expected, only ENOENT counts as a match; any other error leaves the
    // question open and so counts as changed.
    if (!expected.exists)
        return fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
               errno == ENOENT;
    Fd fd(openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ContentDigest now;
    // The cheap checks come first: type, identity and size can each rule the file out before its
    // whole content is read.
    return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, expected) &&
           static_cast<std::uint64_t>(st.st_size) == expected.content.size &&
           digestOf(fd.get(), now) && now == expected.content;
}

std::string randomSuffix() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 engine{std::random_device{}()};
    // The array holds 62 characters and the terminating null, so sizeof is 63 and the last index
    // to pick is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string suffix;
    for (std::size_t i = 0; i < kRandomChars; ++i)
        suffix += kChars[pick(engine)];
    return suffix;
}

// A new file of our own beside another, removed again on every way out but keep().
class OwnFile {
public:
    OwnFile(int folder, std::string folderPath, const std::string& prefix)
        : folder_(folder), folderPath_(std::move(folderPath)) {
        // O_EXCL refuses a name already in use, and then another suffix is tried. Any other error
        // ends the attempts with errno left for the caller and the name empty, so the destructor
        // removes nothing.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + randomSuffix();
            // Opened for reading too, because the safety copy is read for a restore and the
            // temporary file may be replayed. Mode 0600 keeps others out until the save sets the
            // final mode.
            fd_ = Fd(openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd_) {
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~OwnFile() {
        if (!name_.empty())
            unlinkat(folder_, name_.c_str(), 0);
    }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // Closing leaves the name in place, so a closed file is still removed by the destructor unless
    // keep() was called.
    bool close() { return fd_.close(); }
    const std::string& name() const { return name_; }
    std::string path() const { return joined(folderPath_, name_); }
    void keep() { name_.clear(); }

private:
    int folder_;
    std::string folderPath_;
    std::string name_;
    Fd fd_;
};

// A save killed half-way leaves its new file behind; the next save clears it away, but only a
// regular file of this user's that is old enough not to be another window's save in progress.
void removeLeftovers(const Location& at) {
    // The O_PATH descriptor in the location cannot list entries, so the folder is opened again for
    // reading through it.
    Fd listing(openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return;
    DIR* dir = fdopendir(listing.get());
    if (!dir)
        return;
    listing.release(); // the listing owns it now
    const int dirFd = dirfd(dir);
    const std::string prefix = at.name + std::string(kTempMarker);
    const time_t oldEnough = time(nullptr) - 60;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        struct stat st {};
        // The exact length protects kept safety copies. For "hosts", a temporary file such as
        // hosts.velmora-Ab3xYz has 20 characters, while hosts.velmora-safety-Ab3xYz shares the
        // prefix but has 27.
        if (name.size() == prefix.size() + kRandomChars && name.starts_with(prefix) &&
            fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && st.st_mtime < oldEnough)
            unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

// Read-only and the immutable and append-only flags would stop the save; the file is made
// writable by its owner and keeps nothing else.
void clearProtection(const Location& at, const struct stat& st) {
    Fd fd(openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return;
#ifdef __linux__
    // The flags go before the mode, since an immutable file refuses a mode change. Failures here
    // are not reported; the steps of the save that follow run into the obstacle and return their
    // own error.
    int flags = 0;
    if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
#endif
    // Adds only the owner's write bit and keeps the others: 0444 becomes 0644.
    if ((st.st_mode & S_IWUSR) == 0)
        fchmod(fd.get(), (st.st_mode & 07777) | S_IWUSR);
}

// Asks for the size, then for the list. If the list grew in between, the second call gives ERANGE
// and both are repeated, up to five times. A file system without extended attributes yields no
// names.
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
        // The names lie one after another, each ended by a null. "user.a" and "user.b" take 14
        // bytes, so the offset goes 0, 7, 14 and the loop stops.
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
        // The same two-step read as for the names: a value that grew between the calls gives
        // ERANGE and is measured again.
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
    // With the signal ignored, a write beyond the limit returns EFBIG, which then takes the normal
    // failure path. The setting holds for the whole process, and call_once installs it a single
    // time.
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// Makes the rename itself durable: fsync on a file does not cover its folder entry. The folder is
// reopened because fsync does not accept an O_PATH descriptor.
void flushFolder(const Location& at) {
    Fd folder(openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        fsync(folder.get());
}

// Writes the content over the file itself, for files whose identity a rename would break.
// The old content waits in a safety copy until the new one is on disk and read back.
FileOutcome saveInPlace(const Location& at, const std::string& path, const FileState& expected,
                        const ChunkSource& source) {
    // Opened without O_TRUNC, since the old content still has to be compared with the expected
    // digest and copied aside.
    Fd fd(openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return failed(errno, path);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    ContentDigest now;
    if (!sameFile(st, expected) || !digestOf(fd.get(), now) || now != expected.content)
        return outcome(FileStatus::Changed);

    OwnFile copy(at.folder.get(), at.folderPath, at.name + std::string(kSafetyMarker));
    std::optional<OwnFile> elsewhere;
    OwnFile* safety = &copy;
    if (!copy) {
        // The folder takes no new file: the copy waits in the temporary folder.
        Fd tmp(open(P_tmpdir, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!tmp)
            return failed(errno, path);
        elsewhere.emplace(tmp.get(), P_tmpdir, "velmora-hosts-safety-");
        safety = &*elsewhere;
        if (!*safety)
            return failed(errno, path);
    }
    bool copied = true;
    // Nothing is overwritten until the whole old content is in the safety copy and flushed. After
    // one failed write the flag stays false and later chunks are skipped.
    copied = readAll(fd.get(),
                     [&](std::string_view chunk) {
                         copied = copied && writeAll(safety->fd(), chunk);
                     }) &&
             copied && fsync(safety->fd()) == 0;
    if (!copied)
        return failed(errno, safety->path());

    // Writes the safety copy back from offset 0, then cuts the file to the old length in case the
    // new content had already made it longer. If that fails, the copy is kept and its path
    // reported. The original error arrives as an argument, because these calls change errno.
    const auto restore = [&](int error) {
        off_t back = 0;
        bool ok = true;
        ok = readAll(
                 safety->fd(),
                 [&](std::string_view chunk) { ok = ok && writeAllAt(fd.get(), chunk, back); }) &&
             ok && ftruncate(fd.get(), back) == 0 && fsync(fd.get()) == 0;
        FileOutcome out = failed(error, path);
        if (!ok) {
            out.safetyCopy = safety->path();
            safety->keep();
        }
        return out;
    };
    DigestBuilder written;
    off_t end = 0;
    // The source may throw as well, as the replay of a temporary file does on a read error. The
    // old content is put back before the exception goes on to the caller.
    try {
        for (std::string chunk; source(chunk);) {
            written.add(chunk);
            if (!writeAllAt(fd.get(), chunk, end))
                return restore(errno);
        }
    } catch (...) {
        restore(0);
        throw;
    }
    // Shorter content leaves a tail of the old: after 200 bytes written over 300, this removes the
    // last 100.
    if (ftruncate(fd.get(), end) != 0 || fsync(fd.get()) != 0)
        return restore(errno);
    if (!digestOf(fd.get(), now) || now != written.result())
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    // The earlier stat still serves, since writing in place changes neither device nor inode.
    out.state = stateOf(st, written.result());
    return out;
}

} // namespace

FileOutcome readHostsFile(const std::string& path, const std::function<void(std::size_t)>& onSize,
                          const std::function<void(std::string_view)>& onChunk) {
    Location at;
    FileOutcome problem;
    // Reading treats an absent folder as an absent file, so the caller gets Missing; a save
    // returns the same failure unchanged.
    if (!locate(path, at, problem)) {
        // A missing folder, or a parent that is a file: nothing there to lose.
        if (problem.status == FileStatus::Failed &&
            (problem.error == ENOENT || problem.error == ENOTDIR))
            return outcome(FileStatus::Missing);
        return problem;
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
    // The name may have been given to another file between the first check and the open, so type,
    // size and identity are taken again from the descriptor.
    if (fstat(fd.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    // The callback is optional. It gets the size before any chunk arrives, and the total can
    // differ if the file changes during the read.
    if (onSize)
        onSize(static_cast<std::size_t>(st.st_size));
    DigestBuilder digest;
    if (!readAll(fd.get(), [&](std::string_view chunk) {
            digest.add(chunk);
            onChunk(chunk);
        }))
        return failed(errno, path);
    // The digest covers exactly the bytes passed to onChunk, so the state describes what the
    // caller received.
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(st, digest.result());
    return out;
}

FileOutcome saveHostsFile(const std::string& path, const FileState& expected,
                          const ChunkSource& source) {
    ignoreFileSizeSignal();
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem))
        return problem;
    const int folder = at.folder.get();
    const char* name = at.name.c_str();

    struct stat old {};
    const bool exists = fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failed(errno, path);
    if (exists && !S_ISREG(old.st_mode))
        return notRegular(old.st_mode);
    // Checked before anything is altered, so a file that is not the expected one keeps its
    // protection flags and mode. The content is compared later, shortly before the replacement.
    if (exists != expected.exists || (exists && !sameFile(old, expected)))
        return outcome(FileStatus::Changed);
    if (exists) {
        clearProtection(at, old);
        // Reads the mode again after clearProtection, so the new file gets the owner's write bit
        // instead of the old read-only mode.
        fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW);
        // A rename would leave the other names of the file with the old content.
        if (old.st_nlink > 1)
            return saveInPlace(at, path, expected, source);
    }

    removeLeftovers(at);
    OwnFile temp(folder, at.folderPath, at.name + std::string(kTempMarker));
    if (!temp) {
        // Saved at once, because faccessat below may overwrite errno. The source has not been
        // asked for a chunk yet, so saveInPlace can still take it from the beginning.
        const int error = errno;
        // A folder that takes no new file, with the file itself writable.
        if (exists && (error == EACCES || error == EPERM) &&
            faccessat(folder, name, W_OK, AT_EACCESS) == 0)
            return saveInPlace(at, path, expected, source);
        return failed(error, path);
    }
    if (exists) {
        Fd original(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!original)
            return failed(errno, path);
        // Skipped when owner and group already match. Otherwise a refusal ends the save, so the
        // replacement does not end up with a different owner.
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
            fchown(temp.fd(), old.st_uid, old.st_gid) != 0)
            return failed(errno, path);
        std::string attribute;
        if (!copyAttributes(original.get(), temp.fd(), attribute)) {
            FileOutcome out = failed(errno, path);
            out.attribute = attribute;
            return out;
        }
    }
    // Comes after fchown, which can clear the set-user-ID and set-group-ID bits. fchmod is not
    // subject to the umask, so a newly created hosts file gets exactly 0644.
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
    // The content has to reach the disk before the rename; otherwise a crash could leave the new
    // name on an empty or partial file. The stat taken here stays valid, as a rename keeps device
    // and inode.
    if (fstat(temp.fd(), &made) != 0 || fsync(temp.fd()) != 0)
        return failed(errno, path);

    // Everything slow is done by now, which keeps the time between this comparison and the rename
    // short.
    if (!stillAsExpected(at, expected))
        return outcome(FileStatus::Changed);
    int renamed;
    if (exists) {
        renamed = renameat(folder, temp.name().c_str(), folder, name);
    } else {
        // Created only if no other program created it meanwhile.
        renamed = renameat2(folder, temp.name().c_str(), folder, name, RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
            renamed = renameat(folder, temp.name().c_str(), folder, name);
        else if (renamed != 0 && errno == EEXIST)
            return outcome(FileStatus::Changed);
    }
    if (renamed != 0) {
        // A mount point (a file bind-mounted over, as in containers) cannot be renamed over.
        if (exists && (errno == EBUSY || errno == EXDEV)) {
            off_t from = 0;
            std::string piece(kPiece, '\0');
            // The source is already used up, so the content is read back from the temporary file.
            // A read of 0 bytes ends it, and an error throws so that saveInPlace restores the old
            // content instead of taking it for the end.
            const ChunkSource again = [&](std::string& chunk) {
                const ssize_t n = pread(temp.fd(), piece.data(), piece.size(), from);
                if (n < 0)
                    throw std::runtime_error(errorText(errno));
                from += n;
                chunk.assign(piece.data(), static_cast<std::size_t>(n));
                return n > 0;
            };
            return saveInPlace(at, path, expected, again);
        }
        return failed(errno, path);
    }
    // After the rename the temporary name no longer belongs to this save, so the destructor must
    // not remove whatever may carry it.
    temp.keep(); // it is the file now
    if (!temp.close())
        return failed(errno, path);
    flushFolder(at);

    // Another program (a security tool, say) may block or rewrite the file behind our back.
    Fd check(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ContentDigest found;
    // Opens the target by name, not through the old descriptor, so a file put in its place after
    // the rename is noticed as well.
    if (!check || !digestOf(check.get(), found) || found != digest.result())
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    // Identifies the renamed file, so the caller can pass this state as the expected one for its
    // next save.
    out.state = stateOf(made, digest.result());
    return out;
}

} // namespace platform
