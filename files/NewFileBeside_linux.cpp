#include "NewFileBeside_linux.h"

#include "InPlaceCopy_linux.h"
#include "Outcomes.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>

namespace velmora::files::posix {

namespace {

// Whether the file is still the one expected, content and all; checked as late as possible.
// An error while checking is that error, never taken for another program's change.
enum class Check { Same, Changed, Error };
Check stillAsExpected(const Location& at, const FileState& expected) {
    struct stat st {};
    if (!expected.exists) {
        if (fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return Check::Changed;
        return errno == ENOENT ? Check::Same : Check::Error;
    }
    Fd fd(openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT || errno == ELOOP ? Check::Changed : Check::Error;
    if (fstat(fd.get(), &st) != 0)
        return Check::Error;
    if (!S_ISREG(st.st_mode) || !sameFile(st, expected) ||
        static_cast<std::uint64_t>(st.st_size) != expected.content.size)
        return Check::Changed;
    ContentDigest now;
    if (!digestOf(fd.get(), now))
        return Check::Error;
    return now == expected.content ? Check::Same : Check::Changed;
}

// Digests each piece on a thread of its own while the piece is written: 70 MB cost the write 4
// to 7 ms otherwise, the bytes coming from memory. Where no thread can be had, here.
class DigestBeside {
public:
    DigestBeside() {
        try {
            worker_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }
    ~DigestBeside() {
        if (!worker_.joinable())
            return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    DigestBeside(const DigestBeside&) = delete;
    DigestBeside& operator=(const DigestBeside&) = delete;

    // The piece must stay as it is until wait() returns.
    void start(std::string_view piece) {
        if (!worker_.joinable()) {
            digest_.add(piece);
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            piece_ = piece;
            pending_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
    }
    void wait() {
        if (!worker_.joinable())
            return;
        // It mostly ends before the write does: a look costs less than a sleep and a wake-up.
        for (int look = 0; look < 1000 && pending_.load(std::memory_order_acquire); ++look)
            std::this_thread::yield();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_.load(std::memory_order_relaxed); });
    }
    ContentDigest result() {
        wait();
        return digest_.result();
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock,
                          [this] { return stopping_ || pending_.load(std::memory_order_relaxed); });
            if (!pending_.load(std::memory_order_relaxed))
                return;
            const std::string_view piece = piece_;
            lock.unlock();
            digest_.add(piece);
            lock.lock();
            pending_.store(false, std::memory_order_release);
            changed_.notify_all();
        }
    }

    DigestBuilder digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string_view piece_;
    std::atomic<bool> pending_ = false;
    bool stopping_ = false;
    std::thread worker_; // last: it starts once the rest is made
};

// The new file: nameless until it is whole where the system allows, recorded before it has a
// name either way.
class NewFile {
public:
    NewFile(const Location& at, BesideRecord& record) : at_(at), record_(record) {
        fd_ = Fd(openat(at.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_ || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
            error_ = errno;
            errorPath_ = at.folderPath;
            return;
        }
        // A file system without nameless files: recorded by name first, then made, then
        // recorded by identity before a byte is written.
        for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
            name_ = besideTempName(at.name);
            if (!record.creating(name_)) {
                fail(record.path());
                return;
            }
            fd_ = Fd(openat(at.folder.get(), name_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_ && errno != EEXIST)
                break;
        }
        if (!fd_) {
            fail(at.folderPath);
            return;
        }
        struct stat made {};
        if (fstat(fd_.get(), &made) != 0 || !record.named(name_, made)) {
            fail(record.path());
            unlinkat(at.folder.get(), name_.c_str(), 0);
            fd_ = Fd();
        }
    }
    ~NewFile() {
        if (!name_.empty() && !renamed_)
            unlinkat(at_.folder.get(), name_.c_str(), 0);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }
    const std::string& errorPath() const { return errorPath_; }
    int fd() const { return fd_.get(); }
    bool close() { return fd_.close(); }
    const std::string& name() const { return name_; }

    // Records the name the nameless file is to have (by its identity, which writing does not
    // change), so that giveName finds it recorded. False with errno; giveName then records one
    // itself.
    bool recordName(const struct stat& made) {
        if (!name_.empty())
            return true;
        recorded_ = besideTempName(at_.name);
        if (record_.named(recorded_, made))
            return true;
        recorded_.clear();
        return false;
    }
    // Gives the whole file its name beside the hosts file; false with errno.
    bool giveName(const struct stat& made, std::string& failedPath) {
        if (!name_.empty())
            return true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name =
                attempt == 0 && !recorded_.empty() ? recorded_ : besideTempName(at_.name);
            if (name != recorded_ && !record_.named(name, made)) {
                failedPath = record_.path();
                return false;
            }
            recorded_.clear();
            if (linkAt(name)) {
                name_ = name;
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        failedPath = at_.folderPath;
        return false;
    }
    // Takes the name away again, keeping the open file: for a save that goes on in place.
    void unname() {
        if (!name_.empty())
            unlinkat(at_.folder.get(), name_.c_str(), 0);
        name_.clear();
    }
    void renamed() { renamed_ = true; }

private:
    void fail(const std::string& where) {
        error_ = errno;
        errorPath_ = where;
        name_.clear();
    }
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

    const Location& at_;
    BesideRecord& record_;
    Fd fd_;
    std::string name_;
    std::string recorded_; // recorded, not given yet
    int error_ = 0;
    std::string errorPath_;
    bool renamed_ = false;
};

// Whether this process may write the file itself, or lift what keeps it from doing so: only
// then is the whole content staged for an in-place write. A window without the rights goes
// to the administrator's helper at once.
bool mayRewrite(const Location& at, const struct stat& st) {
    return geteuid() == 0 || st.st_uid == geteuid() ||
           faccessat(at.folder.get(), at.name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A folder that takes new names but lets none go (chattr +a): a new file named there could be
// neither renamed over the file nor removed again.
bool appendOnlyFolder(const Location& at) {
    const Fd dir(openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && (protectiveFlags(dir.get()) & FS_APPEND_FL) != 0;
}

// Closes the file on a thread of its own, or here where no thread can be had.
void letGoLater(Fd file) {
    if (!file)
        return;
    try {
        std::thread([closing = std::move(file)]() mutable { closing.close(); }).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace

FileOutcome saveByRename(const Location& at, const std::string& path, const FileState& expected,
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
    if (appendOnlyFolder(at)) {
        if (!exists)
            return failed(EPERM, path);
        return mayRewrite(at, old) ? saveInPlace(at, path, expected, source, journals)
                                   : failed(EACCES, path);
    }

    BesideRecord record(journals, path);
    NewFile temp(at, record);
    if (!temp) {
        const int error = temp.error();
        // A folder that takes no new file.
        if (exists && (error == EACCES || error == EPERM) && temp.errorPath() == at.folderPath &&
            mayRewrite(at, old))
            return saveInPlace(at, path, expected, source, journals);
        return failed(error, temp.errorPath() == at.folderPath ? path : temp.errorPath());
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
    // Recorded before a byte is written, while the disk has nothing else to flush: beside the
    // new file's flush, the record's own flushes would wait for that one, then take 5 ms more.
    if (struct stat made{}; fstat(temp.fd(), &made) == 0)
        temp.recordName(made);

    DigestBeside digesting;
    off_t written = 0;
    for (std::string_view chunk; source(chunk);) {
        digesting.start(chunk);
        const bool wrote = writeAll(temp.fd(), chunk);
        const int writeError = errno;
        digesting.wait();
        if (!wrote)
            return failed(writeError, path);
        // Start each piece on its way to the disk now, so the final flush finds little left.
        sync_file_range(temp.fd(), written, static_cast<off_t>(chunk.size()),
                        SYNC_FILE_RANGE_WRITE);
        written += static_cast<off_t>(chunk.size());
    }
    const ContentDigest digest = digesting.result();
    struct stat made {};
    if (fstat(temp.fd(), &made) != 0)
        return failed(errno, path);
    // The old file is checked, whole, while the new one is flushed: both before the rename.
    Check check = Check::Error;
    int checkError = 0;
    int flushError = 0;
    besideWaiting(
        [&] {
            check = stillAsExpected(at, expected);
            checkError = errno;
        },
        [&] { flushError = fsync(temp.fd()) == 0 ? 0 : errno; });
    if (flushError != 0)
        return failed(flushError, path);
    step("written");

    switch (check) {
    case Check::Same:
        break;
    case Check::Changed:
        return outcome(FileStatus::Changed);
    case Check::Error:
        return failed(checkError, path);
    }
    if (std::string failedPath; !temp.giveName(made, failedPath))
        return failed(errno, failedPath == at.folderPath ? path : failedPath);
    step("named");
    // An immutable or append-only file cannot be renamed over: lifted now, put back after.
    Protection p = exists ? protectionToLift(original.get(), old, false) : Protection{};
    if (p.flags != 0) {
        if (!record.lifting(old, p))
            return failed(errno, record.path());
        lift(original.get(), p);
    }
    step("lifted");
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
        const int error = errno;
        if (exists)
            putBack(original.get(), p);
        // A mount point (a file bind-mounted over, as in containers) cannot be renamed over.
        // The new file loses its name at once: the in-place copy reads it through its descriptor.
        if (exists && (error == EBUSY || error == EXDEV)) {
            temp.unname();
            record.remove();
            off_t from = 0;
            std::string piece(kPiece, '\0');
            const ChunkSource again = [&](std::string_view& chunk) {
                const ssize_t n = readAt(temp.fd(), piece.data(), piece.size(), from);
                if (n < 0)
                    throw std::runtime_error(errorText(errno));
                from += n;
                chunk = std::string_view(piece.data(), static_cast<std::size_t>(n));
                return n > 0;
            };
            return saveInPlace(at, path, expected, again, journals);
        }
        return failed(error, path);
    }
    temp.renamed(); // it is the file now
    step("renamed");
    putBack(temp.fd(), p);
    if (!temp.close())
        return failed(errno, path);
    // The old file's last descriptor gives its pages and blocks back on closing: 8.5 ms for
    // 70 MB here, longer than the read-back, and nothing the save waits for.
    letGoLater(std::move(original));
    // Another program (a security tool, say) may block or rewrite the file behind our back:
    // what the name now holds is read back while the folder is flushed and the record, of a name
    // that is gone once the rename is on disk, removed after.
    bool verified = false;
    besideWaiting(
        [&] {
            try { // the file is in place: what cannot be read back is not verified
                Fd reread(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                ContentDigest found;
                verified = reread && digestOf(reread.get(), found) && found == digest;
            } catch (const std::bad_alloc&) {
                verified = false;
            }
        },
        [&] {
            if (Fd dir(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
                fsync(dir.get());
            record.remove();
        });
    if (!verified)
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(made, digest);
    return out;
}

} // namespace velmora::files::posix
