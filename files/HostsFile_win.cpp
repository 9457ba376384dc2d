// The hosts file on Win32. Error numbers are GetLastError()'s, kept as the system gave them. A
// path arrives as the window's QFile::encodeName makes it: in the ANSI code page.
#include "HostsFile.h"

#include "AnsiPath_win.h"
#include "Outcomes.h"

#include "DnsCache.h"
#include "Elevation.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::files {

FileOutcome outOfMemory(const std::string& path, const FileOutcome& seenFirst) {
    return withRecovery(failedWith(ERROR_NOT_ENOUGH_MEMORY, false, path), seenFirst);
}

std::string errorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    LocalFree(text);
    // The system's text ends in a line break, and a full stop: the window puts it inside a
    // sentence of its own, which a Chinese system's 。 would otherwise end twice (。.).
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    if (!wide.empty() &&
        (wide.back() == L'.' || wide.back() == L'\u3002' || wide.back() == L'\uFF0E'))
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
// A file of ours is named with random characters and a check over them, so that neither the
// sweep nor a read ever takes an administrator's own "hosts.velmora-something" for one of ours.
constexpr std::size_t kRandomChars = 8;
constexpr std::size_t kCheckChars = 8;
// A file that security software holds is often let go within moments.
constexpr int kTries = 5;
constexpr DWORD kPauseMs = 100;

std::function<void(std::string_view)>& stepHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

void step(std::string_view name) {
    if (stepHook())
        stepHook()(name);
}

FileOutcome failed(DWORD error, const std::string& path) {
    return failedWith(static_cast<int>(error), error == ERROR_ACCESS_DENIED, path);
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

// Reads from the current position to the end, into room (size bytes, if any) and then into a
// buffer; false with GetLastError() on a read error, which is never taken for the end of the
// file. onChunk must not read a file itself.
bool readAll(HANDLE file, char* room, std::size_t size,
             const std::function<void(std::string_view)>& onChunk) {
    // Kept for the thread's next read: a save reads the file twice, and on the Windows heap, under
    // Wine at least, a fresh megabyte takes longer to come than to read. Made only when there is
    // no room to read into.
    const auto buffer = [] {
        thread_local std::string kept(kPiece, '\0');
        return kept.data();
    };
    std::size_t filled = 0; // of the room
    for (;;) {
        const bool intoRoom = room && filled < size;
        char* const into = intoRoom ? room + filled : buffer();
        const DWORD want =
            intoRoom ? static_cast<DWORD>(std::min<std::size_t>(kPiece, size - filled)) : kPiece;
        DWORD n = 0;
        if (!ReadFile(file, into, want, &n, nullptr))
            return false;
        if (n == 0)
            return true;
        onChunk(std::string_view(into, n));
        if (intoRoom)
            filled += n;
    }
}

bool readAll(HANDLE file, const std::function<void(std::string_view)>& onChunk) {
    return readAll(file, nullptr, 0, onChunk);
}

// Opens the file to read. Shared with writers too: another program that holds the file open to
// write it (an editor, a blocklist updater) would otherwise make the read fail, and a change it
// makes meanwhile is caught by the save's check before the replace.
struct OpenedFile {
    Handle handle; // valid only for a regular file
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD error = ERROR_SUCCESS;   // when it could not be opened
    std::optional<FileKind> other; // when something else than a regular file is there
};

void openToRead(const std::wstring& path, OpenedFile& out) {
    out.handle.reset(INVALID_HANDLE_VALUE);
    out.error = ERROR_SUCCESS;
    out.other.reset();
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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

// What a file of ours beside the hosts file holds: the new content while a save writes it, or
// the old file that ReplaceFileW moved to its backup name. Each kind has a marker and a key of its
// own, so the one is never taken for the other.
enum class OwnKind { NewContent, OldFile };

std::wstring_view markerOf(OwnKind kind) {
    return kind == OwnKind::NewContent ? L".velmora-" : L".velmora-old-";
}

// The check that marks a random part as ours: a keyed digest, in lower-case hex.
std::wstring tagCheck(std::wstring_view random, OwnKind kind) {
    DigestBuilder digest;
    digest.add(kind == OwnKind::NewContent ? "velmora leftover " : "velmora backup ");
    for (const wchar_t c : random)
        digest.add(std::string(1, static_cast<char>(c)));
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    const std::uint64_t hash = digest.result().hash;
    std::wstring check;
    for (std::size_t i = 0; i < kCheckChars; ++i)
        check += kHex[(hash >> (4 * i)) & 15];
    return check;
}

std::wstring ownName(const std::wstring& target, OwnKind kind, std::wstring_view random) {
    return target + std::wstring(markerOf(kind)) + std::wstring(random) + tagCheck(random, kind);
}

std::wstring ownName(const std::wstring& target, OwnKind kind) {
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring tag;
    for (std::size_t i = 0; i < kRandomChars; ++i)
        tag += kChars[random() % (std::size(kChars) - 1)];
    return ownName(target, kind, tag);
}

// The name of the other kind with the same random part: a save names the old file's backup
// after its new file, so that the one proves what the other is.
std::wstring twinName(const std::wstring& own, OwnKind kind, const std::wstring& target) {
    const std::wstring_view tag =
        std::wstring_view(own).substr(target.size() + markerOf(kind).size(), kRandomChars);
    return ownName(target, kind == OwnKind::NewContent ? OwnKind::OldFile : OwnKind::NewContent,
                   tag);
}

bool isPlainFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool isOurTag(std::wstring_view tag, OwnKind kind) {
    if (tag.size() != kRandomChars + kCheckChars)
        return false;
    for (const wchar_t c : tag.substr(0, kRandomChars))
        if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')))
            return false;
    return tag.substr(kRandomChars) == tagCheck(tag.substr(0, kRandomChars), kind);
}

struct OwnFound {
    std::wstring path;
    FILETIME written{};
};

// The files of ours of that kind beside target: plain files whose name's check holds (a folder
// or a link is never one of ours).
std::vector<OwnFound> ownFilesBeside(const std::wstring& target, OwnKind kind) {
    const std::wstring prefix = target + std::wstring(markerOf(kind));
    const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
    const std::wstring namePrefix = prefix.substr(folder.size());
    std::vector<OwnFound> found;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::wstring_view name = entry.cFileName;
        // The pattern also matches short (8.3) names, and ignores case as the file system does.
        if (name.size() > namePrefix.size() &&
            CompareStringOrdinal(name.data(), static_cast<int>(namePrefix.size()),
                                 namePrefix.data(), static_cast<int>(namePrefix.size()),
                                 TRUE) == CSTR_EQUAL &&
            isOurTag(name.substr(namePrefix.size()), kind) &&
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0)
            found.push_back({folder + std::wstring(name), entry.ftLastWriteTime});
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

unsigned long long ticksOf(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A new file of our own beside the target, removed again on every way out but keep(). It is
// archive alone from the start, as the saved file must be.
class OwnFile {
public:
    OwnFile(const std::wstring& target, DWORD access) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = ownName(target, OwnKind::NewContent);
            // Shared for writing, for the save's second handle (EarlyFlush): only administrators
            // may write in the folder, and what lands in place is read back and checked.
            handle_ = CreateFileW(name_.c_str(), access, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_ARCHIVE, nullptr);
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

// A save killed half-way leaves its new file behind; the next save clears it away, but only one
// old enough not to be another window's save in progress, and never one whose twin backup is
// there: the two are what shows a replace stopped half-way. ReplaceFileW's backups are never
// taken: one may be the only copy of the old content (readHostsFile puts it back).
void removeLeftovers(const std::wstring& target) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    constexpr unsigned long long kMinute = 60ULL * 10'000'000ULL; // in 100 ns ticks
    for (const OwnFound& file : ownFilesBeside(target, OwnKind::NewContent))
        if (ticksOf(file.written) + kMinute < ticksOf(now) &&
            !isPlainFile(twinName(file.path, OwnKind::NewContent, target)))
            DeleteFileW(file.path.c_str());
}

// One thread kept for the process that runs a task at a time beside a save (a thread takes
// milliseconds to start under Wine), started with the first save that needs it and never torn
// down: its thread outlives main.
class KeptWorker {
public:
    static KeptWorker& shared() {
        static KeptWorker* const kept = new KeptWorker;
        return *kept;
    }
    // A second one, for the digest of what a save writes while it writes.
    static KeptWorker& forDigests() {
        static KeptWorker* const kept = new KeptWorker;
        return *kept;
    }
    bool started() const { return started_; }
    // Starts task once the one running has ended; false without the thread.
    bool start(std::function<void()> task) {
        if (!started_)
            return false;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !task_; });
        hand(std::move(task));
        return true;
    }
    // Starts task unless one is still running; false then, or without the thread.
    bool tryStart(std::function<void()> task) {
        if (!started_)
            return false;
        std::lock_guard lock(mutex_);
        if (task_)
            return false;
        hand(std::move(task));
        return true;
    }
    // Until no task is running.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !task_; });
    }

private:
    KeptWorker() {
        try {
            std::thread([this] { serve(); }).detach();
            started_ = true;
        } catch (const std::system_error&) {
        }
    }
    void hand(std::function<void()> task) { // with mutex_ held
        task_ = std::move(task);
        asked_.notify_one();
    }
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            asked_.wait(lock, [this] { return static_cast<bool>(task_); });
            const std::function<void()> now = task_;
            lock.unlock();
            now();
            lock.lock();
            task_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable asked_, done_;
    std::function<void()> task_; // the one running
    bool started_ = false;
};

// What the save has written so far goes to the disk on the kept worker while the save
// writes on, so that the final flush finds little left: the system would otherwise keep all of it
// in memory for that flush. Through a second handle, as the system runs the calls on one
// synchronous handle one at a time. Data alone where the system can (Windows 8 on), without
// flushing the disk's own cache, which the final flush does once; its failures are the final
// flush's to report.
class EarlyFlush {
public:
    explicit EarlyFlush(HANDLE file) : file_(file) {}
    ~EarlyFlush() {
        if (own_.valid())
            KeptWorker::shared().wait();
    }
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;

    // A flush of what is written, unless one is still under way.
    void ask() {
        if (!tried_) {
            tried_ = true;
            // Without the thread there is no second handle, so nothing waits for a flush.
            if (KeptWorker::shared().started())
                own_.reset(ReOpenFile(file_, GENERIC_WRITE, FILE_SHARE_WRITE, 0));
        }
        if (own_.valid())
            KeptWorker::shared().tryStart([handle = own_.get()] { flushData(handle); });
    }

private:
    static void flushData(HANDLE handle) {
        using FlushEx = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, void*);
        static const auto flushEx = reinterpret_cast<FlushEx>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx")));
        constexpr ULONG kFileDataOnly = 0x1; // FLUSH_FLAGS_FILE_DATA_ONLY
        struct {
            void* status;
            ULONG_PTR information;
        } io{};
        if (flushEx == nullptr || flushEx(handle, kFileDataOnly, nullptr, 0, &io) < 0)
            FlushFileBuffers(handle);
    }

    HANDLE file_;
    Handle own_;
    bool tried_ = false;
};

// Runs a task beside what the caller does next, on the process's kept worker; its destructor
// waits for it. Where there is no worker, the task runs at once.
class Beside {
public:
    explicit Beside(std::function<void()> task) {
        if (!KeptWorker::shared().start(task))
            task();
    }
    ~Beside() { KeptWorker::shared().wait(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
};

// Digests each piece on a kept worker of its own while the piece is written, rather than before
// (35 MB take about 4 ms to digest on Linux). Where there is no worker, here.
class DigestBeside {
public:
    ~DigestBeside() { wait(); }
    // The piece must stay as it is until wait() returns.
    void start(std::string_view piece) {
        if (!KeptWorker::forDigests().start([this, piece] { digest_.add(piece); }))
            digest_.add(piece);
    }
    void wait() { KeptWorker::forDigests().wait(); }
    ContentDigest result() {
        wait();
        return digest_.result();
    }

private:
    DigestBuilder digest_;
};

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

// Enables a privilege of the process token while it lives, then puts the token back as it was;
// a token without the privilege is left alone.
class Privilege {
public:
    explicit Privilege(const wchar_t* name) {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                              &token_)) {
            token_ = nullptr;
            return;
        }
        TOKEN_PRIVILEGES wanted{};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid))
            return;
        DWORD size = 0;
        // ERROR_NOT_ALL_ASSIGNED: the token lacks it, and nothing changed.
        enabled_ =
            AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_, &size) &&
            GetLastError() == ERROR_SUCCESS;
    }
    ~Privilege() {
        if (enabled_)
            AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
        if (token_)
            CloseHandle(token_);
    }
    Privilege(const Privilege&) = delete;
    Privilege& operator=(const Privilege&) = delete;
    bool enabled() const { return enabled_; }

private:
    HANDLE token_ = nullptr;
    TOKEN_PRIVILEGES previous_{};
    bool enabled_ = false;
};

// The old file's security, for its replacement: a new file gets its folder's inherited
// security, and ReplaceFileW does not carry the owner over.
class Security {
public:
    Security() = default;
    ~Security() {
        LocalFree(main_);
        LocalFree(system_);
    }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    // Owner, group and DACL, or the system's error. The SACL with the integrity label, or the
    // label alone, only where this process may read them.
    DWORD read(const std::wstring& path, bool mayReadSacl) {
        DWORD error = GetNamedSecurityInfoW(
            path.c_str(), SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner_, &group_, &dacl_, nullptr, &main_);
        if (error != ERROR_SUCCESS)
            return error;
        DWORD revision = 0;
        GetSecurityDescriptorControl(main_, &control_, &revision);
        for (const SECURITY_INFORMATION info :
             {SECURITY_INFORMATION{SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION},
              SECURITY_INFORMATION{LABEL_SECURITY_INFORMATION}}) {
            if ((info & SACL_SECURITY_INFORMATION) && !mayReadSacl)
                continue;
            error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, info, nullptr, nullptr,
                                          nullptr, &sacl_, &system_);
            if (error == ERROR_SUCCESS) {
                systemInfo_ = info;
                GetSecurityDescriptorControl(system_, &systemControl_, &revision);
                break;
            }
            system_ = nullptr;
            sacl_ = nullptr;
        }
        return ERROR_SUCCESS;
    }
    bool hasSacl() const { return sacl_ && (systemInfo_ & SACL_SECURITY_INFORMATION); }

    // Gives the file what was read; on failure the error, and which part failed in `part`.
    DWORD applyTo(HANDLE file, std::string& part) const {
        SECURITY_INFORMATION info =
            DACL_SECURITY_INFORMATION |
            (control_ & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (owner_)
            info |= OWNER_SECURITY_INFORMATION;
        if (group_)
            info |= GROUP_SECURITY_INFORMATION;
        DWORD error = SetSecurityInfo(file, SE_FILE_OBJECT, info, owner_, group_, dacl_, nullptr);
        if (error != ERROR_SUCCESS) {
            part = "owner, group and DACL";
            return error;
        }
        if (!sacl_)
            return ERROR_SUCCESS;
        info = systemInfo_ |
               (systemControl_ & SE_SACL_PROTECTED ? PROTECTED_SACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_SACL_SECURITY_INFORMATION);
        error = SetSecurityInfo(file, SE_FILE_OBJECT, info, nullptr, nullptr, nullptr, sacl_);
        if (error != ERROR_SUCCESS)
            part = systemInfo_ & SACL_SECURITY_INFORMATION ? "SACL" : "integrity label";
        return error;
    }

private:
    PSECURITY_DESCRIPTOR main_ = nullptr;
    PSID owner_ = nullptr;
    PSID group_ = nullptr;
    PACL dacl_ = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control_ = 0;
    PSECURITY_DESCRIPTOR system_ = nullptr;
    PACL sacl_ = nullptr;
    SECURITY_INFORMATION systemInfo_ = 0;
    SECURITY_DESCRIPTOR_CONTROL systemControl_ = 0;
};

// Held by another program: security software often lets go within moments.
bool inUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// A refusal the administrator's rights did not overcome comes from something guarding the
// file, most likely security software: the window says so.
FileOutcome saveFailed(FileOutcome out) {
    if (out.status == FileStatus::Failed && out.error == ERROR_ACCESS_DENIED && processIsElevated())
        out.protectedBySecurity = true;
    return out;
}

FileOutcome saveFailed(DWORD error, const std::string& path) {
    return saveFailed(failed(error, path));
}

// What the file's owner set that a save keeps. ReplaceFileW does not carry them over everywhere
// (Wine drops them), so the save puts them on the new file itself.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kSettableAttributes =
    kKeptAttributes | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// Gives the file at name the kept attributes of `attributes`, its others as they are.
bool giveKeptAttributes(const std::wstring& name, DWORD attributes) {
    const DWORD now = GetFileAttributesW(name.c_str());
    if (now == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD wanted =
        (now & kSettableAttributes & ~kKeptAttributes) | (attributes & kKeptAttributes);
    if (wanted == (now & kSettableAttributes))
        return true;
    return SetFileAttributesW(name.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL) != 0;
}

// How a replace ended: done (ERROR_SUCCESS), or failed with the old file at its name, or, where
// oldAside, failed with the old file left under the backup's name.
struct Replaced {
    DWORD error = ERROR_SUCCESS;
    bool oldAside = false;
};

// Puts the new file in the old one's place with ReplaceFileW, the old file's attributes kept.
// ReplaceFileW refuses a read-only file, so read-only alone is lifted, for the replace only, and
// put back on whichever file then holds the name: the new one, or the old one on every failure.
Replaced replaceKeepingAttributes(const std::wstring& target, const std::wstring& replacement,
                                  const std::wstring& backup) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {GetLastError()};
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !giveKeptAttributes(target, attributes & ~FILE_ATTRIBUTE_READONLY))
        return {GetLastError()};
    step("replacing");
    if (ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_WRITE_THROUGH,
                     nullptr, nullptr)) {
        step("replaced");
        giveKeptAttributes(target, attributes);
        return {};
    }
    const DWORD error = GetLastError();
    // The old file went to the backup name and the new one stayed where it was: the old one goes
    // back. Where it cannot, the backup is the one copy of it, which the next read puts back.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        !MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        giveKeptAttributes(backup, attributes);
        return {moveError, true};
    }
    giveKeptAttributes(target, attributes);
    return {error};
}

// A save that stopped between ReplaceFileW's two renames (a crash, or
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 with the old file not moved back) leaves nothing at the path,
// the old file, whole, under its backup name, and the new file, named as the backup's twin, not
// yet moved. Called when nothing is at the path: with one such pair beside it, the backup goes
// back in place (Done, restored), or another program put a file there first (Done); Missing with
// none. A backup without its twin is what a save that ended left (one it could not delete), not
// a save cut short: never put back. Several pairs (which one is unknown), or a backup that stays
// held or cannot be moved, are reported and left as they are.
FileOutcome putBackOldFile(const std::string& path, const std::wstring& target) {
    std::vector<OwnFound> backups = ownFilesBeside(target, OwnKind::OldFile);
    std::erase_if(backups, [&](const OwnFound& backup) {
        return !isPlainFile(twinName(backup.path, OwnKind::OldFile, target));
    });
    if (backups.empty())
        return outcome(FileStatus::Missing);
    if (backups.size() > 1) {
        FileOutcome out = failed(ERROR_FILE_NOT_FOUND, path);
        out.safetyCopy = narrowPath(
            std::max_element(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
                return ticksOf(a.written) < ticksOf(b.written);
            })->path);
        return out;
    }
    const std::wstring& backup = backups.front().path;
    for (int attempt = 1;; ++attempt) {
        // Held open by another program: another window's save may be between its renames.
        Handle probe(CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        DWORD error = probe.valid() ? ERROR_SUCCESS : GetLastError();
        if (probe.valid()) {
            probe.close();
            if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                DeleteFileW(twinName(backup, OwnKind::OldFile, target).c_str());
                FileOutcome out = outcome(FileStatus::Done);
                out.restored = true;
                return out;
            }
            error = GetLastError();
        }
        if (isMissing(error) || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return outcome(FileStatus::Done);
        if (!inUse(error) || attempt == kTries) {
            FileOutcome out = failed(error, path);
            out.safetyCopy = narrowPath(backup);
            return out;
        }
        Sleep(kPauseMs);
    }
}

} // namespace

FileOutcome readHostsFileInto(const std::string& path,
                              const std::function<char*(std::size_t)>& roomFor,
                              const std::function<void(std::string_view)>& onChunk) {
    const std::wstring target = widePath(path);
    OpenedFile file;
    openToRead(target, file);
    bool restored = false;
    if (!file.other && !file.handle.valid() && file.error == ERROR_FILE_NOT_FOUND) {
        const FileOutcome back = putBackOldFile(path, target);
        if (back.status != FileStatus::Done)
            return back;
        restored = back.restored;
        openToRead(target, file);
    }
    // What was put back is said even when the file cannot be read after.
    const auto told = [&](FileOutcome out) {
        out.restored = restored;
        return out;
    };
    if (file.other)
        return told(notRegularFile(*file.other));
    if (!file.handle.valid())
        return told(isMissing(file.error) ? outcome(FileStatus::Missing)
                                          : failed(file.error, path));
    const auto size = static_cast<std::size_t>((std::uint64_t{file.info.nFileSizeHigh} << 32) |
                                               file.info.nFileSizeLow);
    DigestBuilder digest;
    try {
        char* const room = roomFor ? roomFor(size) : nullptr;
        if (!readAll(file.handle.get(), room, size, [&](std::string_view chunk) {
                digest.add(chunk);
                onChunk(chunk);
            }))
            return told(failed(GetLastError(), path));
    } catch (const std::bad_alloc&) { // a file bigger than the memory left
        return told(outOfMemory(path));
    }
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(file.info, digest.result());
    out.restored = restored;
    return out;
}

// Written beside the file and flushed to the disk, given the old file's security, then put in
// its place by ReplaceFileW, which also keeps the old file's named streams and creation time. A
// new hosts file is moved into place and keeps the security it inherited from its folder, as a
// file made there would. Through a symbolic link, the file it points to is the one replaced, in
// its own folder, and the link stays.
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
            return saveFailed(openError, path);
        BY_HANDLE_FILE_INFORMATION info{};
        if (now.valid()) {
            if (const std::optional<FileKind> device = deviceKind(now.get()))
                return notRegularFile(*device);
            if (!GetFileInformationByHandle(now.get(), &info))
                return saveFailed(GetLastError(), path);
            if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                return notRegularFile(FileKind::Directory);
        }
        if (now.valid() != expected.exists || (now.valid() && !sameFile(info, expected)))
            return outcome(FileStatus::Changed);
        // Named from the handle that was checked; without that name the link would be replaced.
        if (now.valid()) {
            target = finalPath(now.get());
            if (target.empty())
                return saveFailed(GetLastError(), path);
        }
    }
    removeLeftovers(target);

    // Any owner and the SACL can be given only with these, which an administrator holds but
    // has not enabled.
    const Privilege restore(L"SeRestorePrivilege");
    const Privilege audit(L"SeSecurityPrivilege");
    Security security;
    if (expected.exists) {
        const DWORD error = security.read(target, audit.enabled());
        if (error != ERROR_SUCCESS)
            return saveFailed(error, path);
    }
    OwnFile temp(target, GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER |
                             (security.hasSacl() ? ACCESS_SYSTEM_SECURITY : 0));
    if (!temp)
        return saveFailed(temp.error(), path);
    ContentDigest written;
    {
        // Closed again before the file is flushed and put in place.
        EarlyFlush early(temp.handle());
        DigestBeside digesting;
        bool any = false;
        for (std::string_view chunk; source(chunk); any = true) {
            if (any)
                early.ask();
            digesting.start(chunk);
            const bool wrote = writeAll(temp.handle(), chunk);
            const DWORD error = GetLastError();
            digesting.wait();
            if (!wrote)
                return saveFailed(error, path);
        }
        written = digesting.result();
    }
    // The old file is checked, whole, while the new one is flushed, for the first try to put it
    // in place; each later try checks again.
    std::optional<FileOutcome> firstCheck;
    {
        const Beside checking([&] { firstCheck = notAsExpected(path, target, expected); });
        if (!FlushFileBuffers(temp.handle()))
            return saveFailed(GetLastError(), path);
    }
    if (expected.exists) {
        std::string part;
        if (const DWORD error = security.applyTo(temp.handle(), part); error != ERROR_SUCCESS) {
            FileOutcome out = saveFailed(error, path);
            out.attribute = part;
            return out;
        }
    }
    if (!temp.close())
        return saveFailed(GetLastError(), path);

    // Checked again right before each later try; a file held by another program is tried again
    // a few times before the save gives up.
    const std::wstring backup = twinName(temp.name(), OwnKind::NewContent, target);
    bool oldAside = false;
    for (int attempt = 1;; ++attempt) {
        DWORD error = ERROR_SUCCESS;
        if (std::optional<FileOutcome> problem =
                attempt == 1 ? std::move(firstCheck) : notAsExpected(path, target, expected)) {
            if (problem->status != FileStatus::Failed || !inUse(static_cast<DWORD>(problem->error)))
                return saveFailed(std::move(*problem));
            error = static_cast<DWORD>(problem->error);
        } else if (!expected.exists) {
            // A file another program created meanwhile is not replaced.
            if (MoveFileExW(temp.name().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
                break;
            error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                return outcome(FileStatus::Changed);
        } else {
            const Replaced replaced = replaceKeepingAttributes(target, temp.name(), backup);
            if (replaced.error == ERROR_SUCCESS) {
                oldAside = true;
                break;
            }
            if (replaced.oldAside) {
                temp.keep(); // the twin that shows the next read the backup is to go back
                FileOutcome out = saveFailed(replaced.error, path);
                out.safetyCopy = narrowPath(backup);
                return out;
            }
            error = replaced.error;
        }
        if (!inUse(error))
            return saveFailed(error, path);
        if (attempt == kTries) {
            FileOutcome out = failed(error, path);
            out.protectedBySecurity = true;
            return out;
        }
        Sleep(kPauseMs);
    }
    temp.keep(); // it is the file now

    // The old content goes while the new is read back: giving a large file's space back takes
    // about as long. One held by another program (a scanner) is tried again; one that stays is
    // never swept, nor put back, as its twin is gone.
    std::optional<Beside> deleting;
    if (oldAside)
        deleting.emplace([&] {
            for (int attempt = 1;
                 !DeleteFileW(backup.c_str()) && inUse(GetLastError()) && attempt < kTries;
                 ++attempt)
                Sleep(kPauseMs);
        });
    // Another program (a security tool, say) may block or rewrite the file behind our back. One
    // that only holds it a moment, to look at what changed, is waited for as at the replace.
    OpenedFile check;
    openToRead(target, check);
    for (int attempt = 1; !check.handle.valid() && inUse(check.error) && attempt < kTries;
         ++attempt) {
        Sleep(kPauseMs);
        openToRead(target, check);
    }
    DigestBuilder found;
    if (!check.handle.valid() ||
        !readAll(check.handle.get(), [&](std::string_view chunk) { found.add(chunk); }) ||
        found.result() != written)
        return outcome(FileStatus::NotVerified);
    FileOutcome out = outcome(FileStatus::Done);
    out.state = stateOf(check.info, written);
    // The resolver's cached answers would outlive the change; the save stands either way.
    flushDnsCache();
    return out;
}

void setSaveStepHook(std::function<void(std::string_view step)> hook) {
    stepHook() = std::move(hook);
}

} // namespace velmora::files
