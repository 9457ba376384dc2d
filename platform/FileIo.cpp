#include "FileIo.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <mutex>

#ifndef _WIN32
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

QString systemErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

namespace {

[[noreturn]] void fail(const QString& path, int code) {
    const QString message =
        QStringLiteral("无法保存文件 \"%1\": %2").arg(path, systemErrorText(code));
    throw FileError(message.toStdString(), code);
}

} // namespace

#ifdef _WIN32

std::string readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString().toStdString(), ENOENT);
    const QByteArray data = file.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

bool fileContentEquals(const QString& path, std::string_view bytes) {
    return readWholeFile(path) == bytes;
}

void replaceFileAtomically(const QString& path, std::string_view bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit())
        throw FileError(QStringLiteral("无法保存文件 \"%1\": %2")
                            .arg(path, file.errorString())
                            .toStdString(),
                        EIO);
}

#else

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the file that holds the content; a dangling link gives the path it
// points to, which the save then creates.
std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
    }
    return path;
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

constexpr std::string_view kTempMarker = ".velmora-";

// A save killed half-way leaves its temporary file behind; the next save clears it away.
void removeLeftovers(const std::string& dir, const std::string& target) {
    const std::string prefix = target.substr(target.rfind('/') + 1) + std::string(kTempMarker);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
            unlinkat(dirfd(d), entry->d_name, 0);
    }
    closedir(d);
}

} // namespace

namespace {

// Calls consume(chunk) for every piece read; throws FileError.
template <class Consume> void readChunks(const QString& path, std::size_t sizeHint, Consume consume) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(systemErrorText(errno).toStdString(), errno);
    std::string buffer(sizeHint, '\0');
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            close(fd);
            throw FileError(systemErrorText(code).toStdString(), code);
        }
        if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            break;
    }
    close(fd);
}

} // namespace

std::string readWholeFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(systemErrorText(errno).toStdString(), errno);
    struct stat st {};
    const std::size_t expected =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    // Read straight into the result; one byte more shows whether the file has grown since.
    std::string data(expected + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size())
            data.resize(data.size() + (1 << 16));
        const ssize_t n = read(fd, data.data() + filled, data.size() - filled);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            close(fd);
            throw FileError(systemErrorText(code).toStdString(), code);
        }
        filled += static_cast<std::size_t>(n);
    }
    close(fd);
    data.resize(filled);
    return data;
}

bool fileContentEquals(const QString& path, std::string_view bytes) {
    std::size_t offset = 0;
    bool same = true;
    readChunks(path, 1 << 20, [&](std::string_view chunk) {
        same = chunk.size() <= bytes.size() - offset &&
               chunk == bytes.substr(offset, chunk.size());
        offset += chunk.size();
        return same;
    });
    return same && offset == bytes.size();
}

void replaceFileAtomically(const QString& path, std::string_view bytes) {
    // A file-size limit must fail the write, not kill the program.
    static std::once_flag ignoreFileSizeSignal;
    std::call_once(ignoreFileSizeSignal, [] { std::signal(SIGXFSZ, SIG_IGN); });

    const std::string target = resolveLinks(QFile::encodeName(path).toStdString());
    const std::string dir = directoryOf(target);
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;

    removeLeftovers(dir, target);
    std::string temp = target + std::string(kTempMarker) + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(path, errno);

    const auto abandon = [&](int code) {
        close(fd);
        unlink(temp.c_str());
        fail(path, code);
    };
    if (fchmod(fd, exists ? (old.st_mode & 07777) : 0644) != 0)
        abandon(errno);
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        abandon(errno);
    if (!writeAll(fd, bytes) || fsync(fd) != 0)
        abandon(errno);
    if (close(fd) != 0) {
        const int code = errno;
        unlink(temp.c_str());
        fail(path, code);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        unlink(temp.c_str());
        fail(path, code);
    }
    // The rename itself must reach the disk too.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

#endif

} // namespace platform
