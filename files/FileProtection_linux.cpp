#include "FileProtection_linux.h"

#include "PosixIo_linux.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora::files::posix {

namespace {

std::vector<std::string> attributeNames(int fd) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The list may grow between measuring and reading, which gives ERANGE; it is then measured
        // anew, five attempts at most.
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t n = flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ERANGE)
            continue;
        std::vector<std::string> names;
        // Names lie end to end, each closed by a zero byte: for user.a and user.b, at goes 0, 7,
        // 14.
        for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
            names.emplace_back(list.c_str() + at);
            at += names.back().size() + 1;
        }
        return names;
    }
    return {};
}

bool flagsOf(int fd, int& flags) {
    flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
}

} // namespace

bool copyAttributes(int from, int to, std::string& failedName) {
    const std::vector<std::string> wanted = attributeNames(from);
    for (const std::string& name : wanted) {
        std::string value;
        ssize_t n = -1;
        // Sized and read like the name list; n ends as the value's length, or negative when it
        // could not be read.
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

std::uint32_t protectiveFlags(int fd) {
    int flags = 0;
    if (flagsOf(fd, flags))
        return static_cast<std::uint32_t>(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
    return 0;
}

Protection protectionToLift(int fd, const struct stat& st, bool writableMode) {
    Protection p;
    p.flags = protectiveFlags(fd);
    p.mode = st.st_mode & 07777;
    // The administrator writes whatever the mode; the owner, or an administrator without that
    // power (some containers), needs the write bit.
    p.modeLifted = writableMode && !overridesPermissions() && (st.st_mode & S_IWUSR) == 0;
    return p;
}

void lift(int fd, Protection& p) {
    int flags = 0;
    if (p.flags != 0 && flagsOf(fd, flags)) {
        flags &= ~static_cast<int>(p.flags);
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            p.flags = 0;
    }
    if (p.modeLifted && fchmod(fd, p.mode | S_IWUSR) != 0)
        p.modeLifted = false;
}

void putBack(int fd, const Protection& p) {
    if (p.modeLifted)
        fchmod(fd, p.mode);
    int flags = 0;
    if (p.flags != 0 && flagsOf(fd, flags)) {
        flags |= static_cast<int>(p.flags);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
}

void putBackIfStillLifted(int fd, const Protection& p) {
    struct stat st {};
    if (p.modeLifted && fstat(fd, &st) == 0 && (st.st_mode & 07777) == (p.mode | S_IWUSR))
        fchmod(fd, p.mode);
    int flags = 0;
    if (p.flags != 0 && flagsOf(fd, flags) && (static_cast<std::uint32_t>(flags) & p.flags) == 0) {
        flags |= static_cast<int>(p.flags);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
}

} // namespace velmora::files::posix
