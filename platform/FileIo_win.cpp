// The file layer on Win32. Error codes are GetLastError()'s, kept as the system gave them.
#include "FileIo.h"

#include <QDir>

#include <windows.h>

#include <atomic>
#include <string>

namespace platform {

QString systemErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = length ? QString::fromWCharArray(text, static_cast<qsizetype>(length))
                            : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return result.trimmed(); // the system's text ends in a line break
}

namespace {

std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

[[noreturn]] void fail(const QString& path, DWORD code) {
    const QString message =
        QStringLiteral("无法保存文件 \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), systemErrorText(static_cast<int>(code)));
    throw FileError(message.toStdString(), static_cast<int>(code));
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    bool close() {
        const bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// The file that holds the content: a symbolic link's target, or the path itself when nothing
// is there yet.
std::wstring finalPath(const std::wstring& path) {
    Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return path;
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file.get(), resolved.data(),
                                                  static_cast<DWORD>(resolved.size()), 0);
        if (n == 0)
            return path;
        if (n < resolved.size()) {
            resolved.resize(n);
            return resolved;
        }
        resolved.resize(n);
    }
}

constexpr std::wstring_view kTempMarker = L".velmora-";

// The new content's file beside the target: closed and removed on every way out but success.
struct TempFile {
    explicit TempFile(const std::wstring& target) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = target + std::wstring(kTempMarker) + std::to_wstring(GetCurrentProcessId()) +
                   L"-" + std::to_wstring(counter++);
            handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            name.clear();
        }
    }
    ~TempFile() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (!name.empty())
            DeleteFileW(name.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool close() {
        const bool ok = CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return ok;
    }

    std::wstring name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
};

// A save killed half-way leaves its temporary file behind; the next save clears it away.
void removeLeftovers(const std::wstring& target) {
    const std::wstring pattern = target + std::wstring(kTempMarker) + L"*";
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring dir =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
        DeleteFileW((dir + found.cFileName).c_str());
    while (FindNextFileW(search, &found));
    FindClose(search);
}

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), piece, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

ChunkSource singleChunk(std::string_view bytes) {
    return [bytes, done = false](std::string& chunk) mutable {
        chunk.assign(done ? std::string_view() : bytes);
        done = true;
        return !chunk.empty();
    };
}

} // namespace

// Others may read while it is open, not write. Every failure, to open or to read, is thrown
// with the system's own code: a locked file is not a missing one, and a read error is no end of
// the file.
void readFileChunks(const QString& path, const std::function<void(std::size_t)>& onSize,
                    const std::function<void(std::string_view)>& onChunk) {
    Handle file(CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        throw FileError(systemErrorText(static_cast<int>(code)).toStdString(),
                        static_cast<int>(code));
    }
    LARGE_INTEGER size{};
    if (onSize && GetFileSizeEx(file.get(), &size))
        onSize(static_cast<std::size_t>(size.QuadPart));
    std::string buffer(std::size_t{1} << 20, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const DWORD code = GetLastError();
            throw FileError(systemErrorText(static_cast<int>(code)).toStdString(),
                            static_cast<int>(code));
        }
        if (n == 0)
            break;
        onChunk(std::string_view(buffer.data(), n));
    }
}

ContentDigest digestOfFile(const QString& path) {
    DigestBuilder digest;
    readFileChunks(path, nullptr, [&](std::string_view chunk) { digest.add(chunk); });
    return digest.result();
}

ContentDigest replaceFileAtomically(const QString& path, std::string_view bytes) {
    return replaceFileAtomically(path, singleChunk(bytes));
}

// Written beside the target and flushed to the disk, then moved over it in one rename that
// reaches the disk before it returns. Made in the target's folder, the new file inherits the
// folder's permissions as the old one did. (ReplaceFileW would keep explicit permissions too,
// but where it fails it may leave its own temporary file beside the target.)
ContentDigest replaceFileAtomically(const QString& path, const ChunkSource& source) {
    const std::wstring target = finalPath(nativePath(path));
    removeLeftovers(target);
    TempFile temp(target);
    if (temp.handle == INVALID_HANDLE_VALUE)
        fail(path, temp.error);
    DigestBuilder digest;
    for (std::string chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(temp.handle, chunk))
            fail(path, GetLastError());
    }
    if (!FlushFileBuffers(temp.handle))
        fail(path, GetLastError());
    if (!temp.close())
        fail(path, GetLastError());

    if (!MoveFileExW(temp.name.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(path, GetLastError());
    temp.name.clear(); // it is the file now
    return digest.result();
}

} // namespace platform
