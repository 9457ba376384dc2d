// Sets or clears a file's immutable flag (Linux): a fault that holds even for root.
#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The file's flags (FS_IMMUTABLE_FL, FS_APPEND_FL, ...), or -1.
inline int fileFlags(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    close(fd);
    return flags;
}

// Sets or clears one flag; false where it cannot be.
inline bool setFileFlag(const QString& path, int flag, bool on) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// Sets or clears the immutable flag; false where the file system has no such flag or the caller
// may not change it.
inline bool setImmutable(const QString& path, bool on) {
    return setFileFlag(path, FS_IMMUTABLE_FL, on);
}
