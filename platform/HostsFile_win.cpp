// The hosts file on Win32. Error numbers are GetLastError()'s, kept as the system gave them. A
// path arrives as the window's QFile::encodeName makes it: in the ANSI code page.
#include "HostsFile.h"

#include <windows.h>

#include <optional>
#include <random>
#include <utility>

namespace platform {

std::string errorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    LocalFree(text);
    // The system's text ends in a line break.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(code);
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                                                  static_cast<int>(wide.size()),
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                        static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (valid())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    bool close() { return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE h) {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

constexpr DWORD kPiece = DWORD{1} << 20;
constexpr std::wstring_view kTempMarker = L".velmora-";
constexpr int kRandomChars = 6;

FileOutcome outcome(FileStatus status) {
    FileOutcome out;
    out.status = status;
    return out;
}

FileOutcome failed(DWORD error, const std::string& path) {
    FileOutcome out = outcome(FileStatus::Failed);
    out.error = static_cast<int>(error);
    out.denied = error == ERROR_ACCESS_DENIED;
    out.failedPath = path;
    return out;
}

FileOutcome notRegular(FileKind kind) {
    FileOutcome out = outcome(FileStatus::NotRegular);
    out.kind = kind;
    return out;
}

std::wstring widePath(const std::string& path) {
    const int n =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

bool isMissing(DWORD code) {
    // A locked file (ERROR_SHARING_VIOLATION), a denied one or a device error is there.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Only a file on a disk is the hosts file: a console, a printer port or a pipe may block, or
// never end. Asked before anything else, as a device may have no file information at all.
std::optional<FileKind> deviceKind(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
        return std::nullopt;
    case FILE_TYPE_CHAR:
        return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE:
        return FileKind::Fifo;
    default:
        return FileKind::Other;
    }
}

std::uint64_t fileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& info, const FileState& expected) {
    return expected.exists && info.dwVolumeSerialNumber == expected.device &&
           fileIndex(info) == expected.inode;
}

// Reads from the current position to the end; false with GetLastError() on a read error, which
// is never taken for the end of the file.
bool readAll(HANDLE file, const std::function<void(std::string_view)>& onChunk) {
    std::string buffer(kPiece, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer.data(), kPiece, &n, nullptr))
            return false;
        if (n == 0)
            return true;
        onChunk(std::string_view(buffer.data(), n));
    }
}

// Opens the file to read, sharing it with readers only, so no writer is half-way through.
struct OpenedFile {
    Handle handle; // valid only for a regular file
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD error = ERROR_SUCCESS;   // when it could not be opened
    std::optional<FileKind> other; // when something else than a regular file is there
};

void openToRead(const std::wstring& path, OpenedFile& out) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        out.error = GetLastError();
        // A folder cannot be opened as a file: say what is there.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (out.error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            attributes & FILE_ATTRIBUTE_DIRECTORY)
            out.other = FileKind::Directory;
        return;
    }
    out.other = deviceKind(file.get());
    if (out.other)
        return;
    if (!GetFileInformationByHandle(file.get(), &out.info)) {
        out.error = GetLastError();
        return;
    }
    out.handle.reset(file.release());
}

FileState stateOf(const BY_HANDLE_FILE_INFORMATION& info, const ContentDigest& content) {
    FileState state;
    state.exists = true;
    state.device = info.dwVolumeSerialNumber;
    state.inode = fileIndex(info);
    state.content = content;
    return state;
}

std::wstring randomSuffix() {
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring suffix;
    for (int i = 0; i < kRandomChars; ++i)
        suffix += kChars[random() % (std::size(kChars) - 1)];
    return suffix;
}

// A new file of our own beside the target, removed again on every way out but keep().
class OwnFile {
public:
    explicit OwnFile(const std::wstring& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = target + std::wstring(kTempMarker) + randomSuffix();
            handle_ = CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE)
                return;
            error_ = GetLastError();
            if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS)
                break;
        }
        name_.clear();
    }
    ~OwnFile() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        if (!name_.empty())
            DeleteFileW(name_.c_str());
    }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }
    HANDLE handle() const { return handle_; }
    const std::wstring& name() const { return name_; }
    bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }
    void keep() { name_.clear(); }

private:
    std::wstring name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = ERROR_SUCCESS;
};

// A save killed half-way leaves its new file behind; the next save clears it away, but only a
// plain file old enough not to be another window's save in progress.
void removeLeftovers(const std::wstring& target) {
    const std::wstring prefix = target + std::wstring(kTempMarker);
    const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    constexpr unsigned long long kMinute = 60ULL * 10'000'000ULL; // in 100 ns ticks
    const std::wstring namePrefix = prefix.substr(folder.size());
    do {
        const std::wstring name = found.cFileName;
        if (name.size() == namePrefix.size() + kRandomChars &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0 &&
            ticks(found.ftLastWriteTime) + kMinute < ticks(now))
            DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPiece));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), piece, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Whether the file is still the one expected, content and all; checked as late as possible.
// Nothing when it is, else why not: Changed, or the failure that kept it from being checked.
std::optional<FileOutcome> notAsExpected(const std::string& path, const std::wstring& target,
                                         const FileState& expected) {
    OpenedFile now;
    openToRead(target, now);
    if (now.other)
        return outcome(FileStatus::Changed);
    if (!now.handle.valid()) {
        if (isMissing(now.error))
            return expected.exists ? std::optional(outcome(FileStatus::Changed)) : std::nullopt;
        return failed(now.error, path);
    }
    const std::uint64_t size =
        (std::uint64_t{now.info.nFileSizeHigh} << 32) | now.info.nFileSizeLow;
    if (!sameFile(now.info, expected) || size != expected.content.size)
        return outcome(FileStatus::Changed);
    DigestBuilder digest;
    if (!readAll(now.handle.get(), [&](std::string_view chunk) { digest.add(chunk); }))
        return failed(GetLastError(), path);
    if (digest.result() != expected.content)
        return outcome(FileStatus::Changed);
    return std::nullopt;
}

// The name of the file the handle is open on, every link on the way resolved, as \\?\C:\...:
// a rename onto a symbolic link would replace the link, not the file it points to. Empty with
// GetLastError() when the system cannot name it.
std::wstring finalPath(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(n); // the size asked for, with the terminating null
    }
}

} // namespace

FileOutcome readHostsFile(const std::string& path, const std::function<void(std::size_t)>& onSize,
                          const std::function<void(std::string_view)>& onChunk) {
    OpenedFile file;
    openToRead(widePath(path), file);
    if (file.other)
        return notRegular(*file.other);
    if (!file.handle.valid())
        return isMissing(file.error) ? outcome(FileStatus::Missing) : failed(file.error, path);
    if (onSize)
        onSize(static_cast<std::size_t>((std::uint64_t{file.info.nFileSizeHigh} << 32) |
                                        file.info.nFileSizeLow));
    DigestBuilder digest;
    if (!readAll(file.handle.get(), [&](std::string_view chunk) {
            digest.add(chunk);
            onChunk(chunk);
        }))
        return failed(GetLastError(), path);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(file.info, digest.result());
    return out;
}

// Written beside the file and flushed to the disk, then moved over it in one rename that reaches
// the disk before it returns. Made in the file's folder, the new file inherits the folder's
// permissions as the old one did. Through a symbolic link, the file it points to is the one
// replaced, in its own folder, and the link stays.
FileOutcome saveHostsFile(const std::string& path, const FileState& expected,
                          const ChunkSource& source) {
    std::wstring target = widePath(path);
    {
        // Any sharing: this only asks what is there.
        Handle now(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const DWORD openError = now.valid() ? ERROR_SUCCESS : GetLastError();
        if (!now.valid() && !isMissing(openError))
            return failed(openError, path);
        BY_HANDLE_FILE_INFORMATION info{};
        if (now.valid()) {
            if (const std::optional<FileKind> device = deviceKind(now.get()))
                return notRegular(*device);
            if (!GetFileInformationByHandle(now.get(), &info))
                return failed(GetLastError(), path);
            if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                return notRegular(FileKind::Directory);
        }
        if (now.valid() != expected.exists || (now.valid() && !sameFile(info, expected)))
            return outcome(FileStatus::Changed);
        // Named from the handle that was checked; without that name the link would be replaced.
        if (now.valid()) {
            target = finalPath(now.get());
            if (target.empty())
                return failed(GetLastError(), path);
        }
    }
    // Read-only, hidden and system would stop the save or hide the file: archive alone stays.
    // Where this fails, the save itself says why.
    if (expected.exists)
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_ARCHIVE);

    removeLeftovers(target);
    OwnFile temp(target);
    if (!temp)
        return failed(temp.error(), path);
    DigestBuilder digest;
    for (std::string chunk; source(chunk);) {
        digest.add(chunk);
        if (!writeAll(temp.handle(), chunk))
            return failed(GetLastError(), path);
    }
    if (!FlushFileBuffers(temp.handle()))
        return failed(GetLastError(), path);
    if (!temp.close())
        return failed(GetLastError(), path);

    if (std::optional<FileOutcome> problem = notAsExpected(path, target, expected))
        return std::move(*problem);
    // A file another program created meanwhile is not replaced.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (expected.exists ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temp.name().c_str(), target.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (!expected.exists && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            return outcome(FileStatus::Changed);
        return failed(error, path);
    }
    temp.keep(); // it is the file now

    // Another program (a security tool, say) may block or rewrite the file behind our back.
    OpenedFile check;
    openToRead(target, check);
    DigestBuilder found;
    if (!check.handle.valid() ||
        !readAll(check.handle.get(), [&](std::string_view chunk) { found.add(chunk); }) ||
        found.result() != digest.result())
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(check.info, digest.result());
    return out;
}

} // namespace platform
