// Small helpers for tests of the file layer: native paths, content as chunks, file flags.
#pragma once

#include "HostsFile.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

inline std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The bytes as one chunk, as the window's encoder would hand them over.
inline platform::ChunkSource bytesOf(std::string_view bytes) {
    return [bytes, done = false](std::string& chunk) mutable {
        chunk.assign(done ? std::string_view() : bytes);
        done = true;
        return !chunk.empty();
    };
}

// Sets or clears the immutable flag; false where the file system has no such flag or the
// caller may not change it.
inline bool setImmutable(const QString& path, bool on) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}
