// The hosts file on Linux: each read and save first sees to what an earlier save of the path
// left when it was cut short (Journal_linux), then reads the file found safely (SafePath_linux)
// or replaces it (NewFileBeside_linux, InPlaceCopy_linux).
#include "HostsFile.h"

#include "NewFileBeside_linux.h"
#include "Outcomes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace velmora::files {

using namespace posix;

namespace {

void ignoreFileSizeSignal() {
    // A file-size limit must fail the write, not kill the program: a save writes, and so does a
    // read that first puts back what a save cut short left.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Digests what is read into the room on a thread of its own, a MiB or more behind the reading:
// 70 MB cost the read about 4 ms otherwise (9.7 ms to read, 13.8 ms with the digest). The
// room's bytes stay where they are read, so all it is told is how far the reading has come.
// Where no thread can be had, the digest is made here, piece by piece.
class DigestFollowing {
public:
    DigestFollowing(const char* room, DigestBuilder& digest) : room_(room), digest_(digest) {
        try {
            worker_ = std::thread([this] { follow(); });
        } catch (const std::system_error&) {
        }
    }
    ~DigestFollowing() { finish(); }
    DigestFollowing(const DigestFollowing&) = delete;
    DigestFollowing& operator=(const DigestFollowing&) = delete;

    void readUpTo(std::size_t filled) {
        if (worker_.joinable()) {
            filled_.store(filled, std::memory_order_release);
            return;
        }
        digest_.add(std::string_view(room_ + digested_, filled - digested_));
        digested_ = filled;
    }
    // Once this returns, the digest holds the room's bytes read so far, and the thread is gone.
    void finish() {
        if (!worker_.joinable())
            return;
        done_.store(true, std::memory_order_release);
        worker_.join();
    }

private:
    void follow() {
        constexpr std::size_t kAtLeast = std::size_t{1} << 20;
        for (;;) {
            const bool last = done_.load(std::memory_order_acquire);
            const std::size_t filled = filled_.load(std::memory_order_acquire);
            if (filled - digested_ >= kAtLeast || (last && filled > digested_)) {
                digest_.add(std::string_view(room_ + digested_, filled - digested_));
                digested_ = filled;
            } else if (last) {
                return;
            } else {
                // From the cache a MiB is read in about 140 µs; from a disk it may take long.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }

    const char* const room_;
    DigestBuilder& digest_;
    std::size_t digested_ = 0; // the worker's own once it runs
    std::atomic<std::size_t> filled_ = 0;
    std::atomic<bool> done_ = false;
    std::thread worker_; // last: it starts once the rest is made
};

// A file this big or bigger is read into the room on two threads.
constexpr std::size_t kSideBySideFrom = std::size_t{4} << 20;

// Reads size bytes into room in pieces of 2 MiB, on this thread and one more side by side, each
// taking the next piece left, and tells the follower how far they are read from the first on. A
// block whose huge pages are faulted in as they are written so takes its faults on two cores
// while the bytes are copied (70 MB in 13 to 15 ms; faulting the block in first, then reading,
// takes 16 to 18 ms, and on memory the host had taken back 45 to 70 ms against 31 to 59).
// False when a read failed (errno set) or came back short, the file being shorter than it was
// (errno 0): the caller reads it again in order.
bool readSideBySide(int fd, char* room, std::size_t size, DigestFollowing& following) {
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    const std::size_t pieces = (size + kPiece - 1) / kPiece;
    std::atomic<std::size_t> next = 0;
    std::mutex order; // over done, inOrder, ok, error and the follower
    std::vector<bool> done(pieces);
    std::size_t inOrder = 0;
    bool ok = true;
    int error = 0; // the first failure's
    const auto readPieces = [&] {
        for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const std::size_t from = k * kPiece, want = std::min(kPiece, size - from);
            const ssize_t n = readAt(fd, room + from, want, static_cast<off_t>(from));
            const int why = n < 0 ? errno : 0;
            const std::lock_guard lock(order);
            if (n != static_cast<ssize_t>(want)) {
                if (ok)
                    error = why;
                ok = false;
                next.store(pieces, std::memory_order_relaxed); // no piece more
                return;
            }
            done[k] = true;
            while (inOrder < pieces && done[inOrder])
                ++inOrder;
            following.readUpTo(std::min(size, inOrder * kPiece));
        }
    };
    besideWaiting(readPieces, readPieces);
    errno = error;
    return ok;
}

// Reads the whole file from its start, piece by piece, into room (size bytes, if any) and then
// into a buffer; false with errno on a read error.
bool readAll(int fd, char* room, std::size_t size,
             const std::function<void(std::string_view)>& onChunk, ContentDigest& read) {
    // Small, and kept for the thread's next read: each fresh page costs a fault of its own, and
    // the pieces are copied on at once. Made only when there is no room to read into.
    constexpr std::size_t kReadPiece = std::size_t{128} << 10;
    const auto buffer = [] {
        thread_local std::string kept(kReadPiece, '\0');
        return kept.data();
    };
    DigestBuilder digest;
    std::optional<DigestFollowing> following;
    if (room && size > 0)
        following.emplace(room, digest);
    std::size_t filled = 0; // of the room
    off_t at = 0;
    if (room && size >= kSideBySideFrom) {
        if (readSideBySide(fd, room, size, *following)) {
            filled = size;
            at = static_cast<off_t>(size);
            onChunk(std::string_view(room, size));
        } else if (const int error = errno; error != 0) {
            following.reset();
            errno = error;
            return false;
        } else { // shorter than it was a moment ago: read again, in order
            following.reset();
            digest.reset();
            following.emplace(room, digest);
        }
    }
    for (;;) {
        // Pieces no bigger than the buffer's, so each is digested while it is in the cache.
        const bool intoRoom = room && filled < size;
        char* const into = intoRoom ? room + filled : buffer();
        const std::size_t want = intoRoom ? std::min(kReadPiece, size - filled) : kReadPiece;
        const ssize_t n = pread(fd, into, want, at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            following.reset();
            errno = error;
            return false;
        }
        const std::string_view chunk(into, static_cast<std::size_t>(n));
        if (intoRoom) {
            filled += chunk.size();
            following->readUpTo(filled);
        } else {
            // The file grew while it was read: what the room holds comes first.
            if (following)
                following->finish();
            digest.add(chunk);
        }
        onChunk(chunk);
        at += n;
    }
    following.reset();
    read = digest.result();
    return true;
}

// Whether the file changed while it was read: another save's copy in place, or another
// program's write, may have left the bytes read half of each.
bool changedSince(int fd, const struct stat& before, const std::string& path) {
    struct stat now {};
    return fstat(fd, &now) != 0 || now.st_ino != before.st_ino || now.st_size != before.st_size ||
           now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != before.st_ctim.tv_nsec || saveWithRightsMarked(path);
}

FileOutcome readOnce(const std::string& path, const std::function<char*(std::size_t)>& roomFor,
                     const std::function<void(std::string_view)>& onChunk, bool& torn) {
    torn = false;
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem)) {
        // A missing folder, or a parent that is a file: nothing there to lose.
        if (problem.status == FileStatus::Failed &&
            (problem.error == ENOENT || problem.error == ENOTDIR))
            return outcome(FileStatus::Missing);
        return problem;
    }
    // A save with the administrator's rights was cut short: the file may be half-copied, and
    // only the helper can tell and put it right.
    if (privilegedSavePending(path))
        return outcome(FileStatus::Interrupted);
    FileOutcome recovered = outcome(FileStatus::Done);
    if (JournalFolder journals; openJournalFolder(false, journals)) {
        const FolderLock lock(journals.fd.get());
        recovered = recoverUnderLock(journals, path, at);
        if (recovered.status != FileStatus::Done)
            return recovered;
    } else if (journals.error != ENOENT && journalOfPathMayBeThere(journals.path, path)) {
        // A save cut short may have left the file half-copied, and only its journal can tell.
        return failed(journals.error, journals.failedPath);
    }
    struct stat st {};
    if (fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? withRecovery(outcome(FileStatus::Missing), recovered)
                               : failed(errno, path);
    // Never open what is not a plain file: a device may block, or never end.
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    Fd fd(openat(at.folder.get(), at.name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? withRecovery(outcome(FileStatus::Missing), recovered)
                               : failed(errno, path);
    if (fstat(fd.get(), &st) != 0)
        return failed(errno, path);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    const auto size = static_cast<std::size_t>(st.st_size);
    ContentDigest content;
    try {
        char* const room = roomFor ? roomFor(size) : nullptr;
        if (!readAll(fd.get(), room, size, onChunk, content))
            return failed(errno, path);
    } catch (const std::bad_alloc&) { // a file bigger than the memory left
        return outOfMemory(path, recovered);
    }
    torn = changedSince(fd.get(), st, path);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(st, content);
    return withRecovery(out, recovered);
}

} // namespace

FileOutcome readHostsFileInto(const std::string& path,
                              const std::function<char*(std::size_t)>& roomFor,
                              const std::function<void(std::string_view)>& onChunk) {
    ignoreFileSizeSignal();
    // A file that changed while it was read is read again (a save with the rights under way is
    // waited for, then), a few times; what the last read gives stands, and a save of it is
    // refused as another program's change if the file is not that.
    constexpr int kReads = 3;
    for (int read = 1;; ++read) {
        bool torn = false;
        FileOutcome out = readOnce(path, roomFor, onChunk, torn);
        if (!torn || read == kReads || out.status != FileStatus::Done)
            return out;
    }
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
        // A user who may not write the hosts file's folder anyway goes to the administrator's
        // helper, which has a folder of its own; anyone else hears what is wrong with this one.
        if (geteuid() != 0 && faccessat(at.folder.get(), ".", W_OK, AT_EACCESS) != 0)
            return failed(EACCES, path);
        return failed(journals.error, journals.failedPath);
    }
    const FolderLock lock(journals.fd.get());
    const FileOutcome recovered = recoverUnderLock(journals, path, at);
    if (recovered.status != FileStatus::Done)
        return recovered;
    return withRecovery(saveByRename(at, path, expected, source, journals), recovered);
}

FileOutcome recoverInterruptedSave(const std::string& path) {
    ignoreFileSizeSignal();
    Location at;
    FileOutcome problem;
    if (!locate(path, at, problem))
        return problem;
    JournalFolder journals;
    if (!openJournalFolder(false, journals))
        return journals.error == ENOENT ? outcome(FileStatus::Done)
                                        : failed(journals.error, journals.failedPath);
    const FolderLock lock(journals.fd.get());
    return recoverUnderLock(journals, path, at);
}

} // namespace velmora::files
