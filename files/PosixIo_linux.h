// The small pieces every part of the Linux file layer uses: an owned descriptor, whole reads and
// writes that go on after a signal, the outcome of a failed call, and the test hook that names
// each step of a save.
#pragma once

#include "HostsFile.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmora::files::posix {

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
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// Files are read, copied and compared a piece of this size at a time.
inline constexpr std::size_t kPiece = std::size_t{1} << 20;
// A file is digested a smaller piece at a time, which stays in the processor's cache from the
// read to the digest: a read of 70 MB digested in pieces of 1 MiB took three times as long.
inline constexpr std::size_t kDigestPiece = std::size_t{256} << 10;

// Runs work on a thread of its own beside wait (which mostly blocks on the disk, a flush), and
// returns once both have ended. Where no thread can be had, one after the other. The work's
// errno is its own; what either throws (out of memory) is thrown here, once both have ended.
template <class Work, class Wait> void besideWaiting(Work work, Wait wait) {
    std::exception_ptr thrown;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    };
    std::thread worker;
    try {
        worker = std::thread(guarded);
    } catch (const std::system_error&) {
        guarded();
    }
    try {
        wait();
    } catch (...) {
        if (worker.joinable())
            worker.join();
        throw;
    }
    if (worker.joinable())
        worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

FileOutcome failed(int error, const std::string& path);
FileOutcome notRegular(mode_t mode);
std::string joined(const std::string& folder, const std::string& name);
std::string hexOf(std::uint64_t value);
std::string randomSuffix();
bool isRandomSuffix(std::string_view text);
// The name of a new file a save makes beside the file of this name, and whether a name is one.
std::string besideTempName(const std::string& name);
bool isBesideTempName(std::string_view candidate, std::string_view name);

bool writeAll(int fd, std::string_view bytes);
bool writeAllAt(int fd, std::string_view bytes, off_t& at);
// Fills the buffer from at, short only at the file's end; -1 with errno.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t at);
// The digest of a file from an offset to its end, through a buffer of kDigestPiece bytes or more.
bool digestFrom(int fd, char* buffer, ContentDigest& result, off_t from = 0);
bool digestOf(int fd, ContentDigest& result);
// Copies size bytes through a buffer of kPiece bytes; false with errno (EIO when the source is
// shorter). afterFirstPiece names a step reached once the first piece is written.
bool copyRange(int from, off_t fromAt, int to, off_t toAt, std::uint64_t size, char* buffer,
               std::string_view afterFirstPiece = {});

FileState stateOf(const struct stat& st, const ContentDigest& content);
bool sameFile(const struct stat& st, const FileState& expected);

// Whether the process writes past every file's permissions (root, as under sudo): a refusal it
// meets is then not for want of rights, and the administrator's helper, which has no more,
// would only ask for a password to meet it again. Nor does it need a write bit lifted.
bool overridesPermissions();

// Tells the test hook that a save reached this step.
void step(std::string_view name);

} // namespace velmora::files::posix
