#include "PosixIo_linux.h"

#include "Outcomes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::files {

namespace {

// A function-local static is built on first use, so the hook can be set or called even during
// static initialisation. It starts empty, and step then does nothing.
std::function<void(std::string_view)>& stepHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

} // namespace

void setSaveStepHook(std::function<void(std::string_view step)> hook) {
    stepHook() = std::move(hook);
}

std::string errorText(int code) {
    return std::strerror(code);
}

FileOutcome outOfMemory(const std::string& path, const FileOutcome& seenFirst) {
    return withRecovery(failedWith(ENOMEM, false, path), seenFirst);
}

namespace posix {

// Asked each time: a process may drop it.
bool overridesPermissions() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capget, &header, caps) == 0 &&
           (caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

void step(std::string_view name) {
    if (stepHook())
        stepHook()(name);
}

FileOutcome failed(int error, const std::string& path) {
    return failedWith(error, (error == EACCES || error == EPERM) && !overridesPermissions(), path);
}

// The type bits are compared as a whole under S_IFMT, since the S_IF values share bits and testing
// single bits would confuse them. A symbolic link matches no row and ends as Other.
FileOutcome notRegular(mode_t mode) {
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
            return notRegularFile(kind);
    return notRegularFile(FileKind::Other);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Digits are filled from the right, four bits at a time, and the width is fixed by leading zeros:
// 255 gives 00000000000000ff.
std::string hexOf(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

namespace {
constexpr std::string_view kTempMarker = ".velmora-";
constexpr std::string_view kSuffixChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 6;
} // namespace

std::string randomSuffix() {
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixChars.size() - 1);
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        suffix += kSuffixChars[pick(engine)];
    return suffix;
}

bool isRandomSuffix(std::string_view text) {
    return text.size() == kSuffixLength &&
           text.find_first_not_of(kSuffixChars) == std::string_view::npos;
}

std::string besideTempName(const std::string& name) {
    return name + std::string(kTempMarker) + randomSuffix();
}

bool isBesideTempName(std::string_view candidate, std::string_view name) {
    return candidate.size() == name.size() + kTempMarker.size() + kSuffixLength &&
           candidate.starts_with(name) && candidate.substr(name.size()).starts_with(kTempMarker) &&
           isRandomSuffix(candidate.substr(name.size() + kTempMarker.size()));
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

// Since at moves on with each partial write, after a failure it marks the first byte not written.
// The descriptor's own offset is left alone.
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

ssize_t readAt(int fd, char* buffer, std::size_t size, off_t at) {
    std::size_t got = 0;
    // One pread may return less than asked before the file's end, so only 0 is taken as the end.
    // Bytes already gathered are dropped if a later read fails.
    while (got < size) {
        const ssize_t n = pread(fd, buffer + got, size - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool digestFrom(int fd, char* buffer, ContentDigest& result, off_t from) {
    DigestBuilder digest;
    for (off_t at = from;;) {
        const ssize_t n = readAt(fd, buffer, kDigestPiece, at);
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

bool digestOf(int fd, ContentDigest& result) {
    std::string buffer(kDigestPiece, '\0');
    return digestFrom(fd, buffer.data(), result);
}

bool copyRange(int from, off_t fromAt, int to, off_t toAt, std::uint64_t size, char* buffer,
               std::string_view afterFirstPiece) {
    off_t at = 0;
    while (size > 0) {
        const ssize_t n =
            readAt(from, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)),
                   fromAt + at);
        // readAt gives 0 here only when the source ends before size bytes were copied. That is no
        // system error, so errno must be set by hand.
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // shorter than it was written
            return false;
        }
        // writeAllAt advances the offset it is given, so it gets a copy; at must move once per
        // piece for both files.
        off_t written = toAt + at;
        if (!writeAllAt(to, std::string_view(buffer, static_cast<std::size_t>(n)), written))
            return false;
        at += n;
        size -= static_cast<std::uint64_t>(n);
        // The exchange empties the name, so the step is reported once however many pieces follow,
        // and not at all when size is 0.
        if (!afterFirstPiece.empty())
            step(std::exchange(afterFirstPiece, {}));
    }
    return true;
}

FileState stateOf(const struct stat& st, const ContentDigest& content) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            content};
}

// Compares identity only: a file rewritten in place still matches, while one renamed over the path
// does not. An expected state that does not exist matches nothing.
bool sameFile(const struct stat& st, const FileState& expected) {
    return expected.exists && static_cast<std::uint64_t>(st.st_dev) == expected.device &&
           static_cast<std::uint64_t>(st.st_ino) == expected.inode;
}

} // namespace posix

} // namespace velmora::files
