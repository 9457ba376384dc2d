#include "FileIo.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

ChunkSource singleChunk(std::string_view bytes) {
    return [bytes, done = false](std::string& chunk) mutable {
        chunk.assign(done ? std::string_view() : bytes);
        done = true;
        return !chunk.empty();
    };
}

} // namespace

ContentDigest replaceFileAtomically(const QString& path, std::string_view bytes) {
    return replaceFileAtomically(path, singleChunk(bytes));
}

ContentDigest digestOfFile(const QString& path) {
    DigestBuilder digest;
    readFileChunks(path, nullptr, [&](std::string_view chunk) { digest.add(chunk); });
    return digest.result();
}

#ifdef _WIN32

void readFileChunks(const QString& path, const std::function<void(std::size_t)>& onSize,
                    const std::function<void(std::string_view)>& onChunk) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString().toStdString(), ENOENT);
    if (onSize)
        onSize(static_cast<std::size_t>(file.size()));
    std::string buffer(std::size_t{1} << 20, '\0');
    for (qint64 n; (n = file.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0;)
        onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

ContentDigest replaceFileAtomically(const QString& path, const ChunkSource& source) {
    QSaveFile file(path);
    DigestBuilder digest;
    bool ok = file.open(QIODevice::WriteOnly);
    for (std::string chunk; ok && source(chunk);) {
        digest.add(chunk);
        ok = file.write(chunk.data(), static_cast<qint64>(chunk.size())) ==
             static_cast<qint64>(chunk.size());
    }
    if (!ok || !file.commit())
        throw FileError(
            QStringLiteral("无法保存文件 \"%1\": %2").arg(path, file.errorString()).toStdString(),
            EIO);
    return digest.result();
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

// The new content's file beside the target: closed and removed on every way out but success.
struct TempFile {
    explicit TempFile(std::string pattern) : name(std::move(pattern)) {
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            name.clear();
    }
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            unlink(name.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool close() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

    std::string name;
    int fd = -1;
};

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

void readFileChunks(const QString& path, const std::function<void(std::size_t)>& onSize,
                    const std::function<void(std::string_view)>& onChunk) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(systemErrorText(errno).toStdString(), errno);
    struct stat st {};
    if (onSize && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        onSize(static_cast<std::size_t>(st.st_size));
    std::string buffer(std::size_t{1} << 20, '\0');
    try {
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(systemErrorText(errno).toStdString(), errno);
            }
            onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
}

ContentDigest replaceFileAtomically(const QString& path, const ChunkSource& source) {
    // A file-size limit must fail the write, not kill the program.
    static std::once_flag ignoreFileSizeSignal;
    std::call_once(ignoreFileSizeSignal, [] { std::signal(SIGXFSZ, SIG_IGN); });

    const std::string target = resolveLinks(QFile::encodeName(path).toStdString());
    const std::string dir = directoryOf(target);
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;

    removeLeftovers(dir, target);
    TempFile temp(target + std::string(kTempMarker) + "XXXXXX");
    if (temp.fd < 0)
        fail(path, errno);
    if (fchmod(temp.fd, exists ? (old.st_mode & 07777) : 0644) != 0)
        fail(path, errno);
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(temp.fd, old.st_uid, old.st_gid) != 0)
        fail(path, errno);
    DigestBuilder digest;
    off_t written = 0;
    for (std::string chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(temp.fd, chunk))
            fail(path, errno);
#ifdef __linux__
        // Start each piece on its way to the disk now, so the final flush finds little left.
        sync_file_range(temp.fd, written, static_cast<off_t>(chunk.size()), SYNC_FILE_RANGE_WRITE);
#endif
        written += static_cast<off_t>(chunk.size());
    }
    if (fsync(temp.fd) != 0 || !temp.close())
        fail(path, errno);
    if (rename(temp.name.c_str(), target.c_str()) != 0)
        fail(path, errno);
    temp.name.clear(); // it is the file now
    // The rename itself must reach the disk too.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return digest.result();
}

#endif

} // namespace platform
