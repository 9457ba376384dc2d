// The Windows platform layer against Wine's real file system: the hosts path rule, reading
// that tells a missing file from a locked or unreadable one, the safe save's faults, the file's
// security kept, and opening an address never elevated. Win32 alone, so it runs without Qt.
#include "AnsiPath_win.h"
#include "DnsCache.h"
#include "Elevation.h"
#include "HostsFile.h"
#include "UnelevatedOpen.h"
#ifdef VELMORA_TEST_HOSTS_LOCATION
#include "HostsLocation.h"
#endif

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace velmora;

namespace {

using files::FileKind;
using files::FileOutcome;
using files::FileState;
using files::FileStatus;

// As the window hands paths over: in the ANSI code page.
std::string native(const std::wstring& path) {
    return files::narrowPath(path);
}

std::string narrow(const std::wstring& text) {
    return native(text);
}

// The bytes as one chunk, as the window's encoder would hand them over.
files::ChunkSource bytesOf(std::string_view bytes) {
    return [bytes, done = false](std::string_view& chunk) mutable {
        chunk = done ? std::string_view() : bytes;
        done = true;
        return !chunk.empty();
    };
}

struct FileRead {
    FileOutcome outcome;
    std::string bytes;
};

// Reads the file whole; the size reported first must be what was read.
FileRead readFile(const std::wstring& path) {
    FileRead r;
    std::size_t size = 0;
    r.outcome = files::readHostsFile(
        native(path), [&](std::size_t s) { size = s; },
        [&](std::string_view chunk) { r.bytes.append(chunk); });
    if (r.outcome.status == FileStatus::Done) {
        EXPECT_EQ(size, r.bytes.size());
    }
    return r;
}

// Everything in a folder, links not followed, then the folder.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                removeTree(path);
            else if (!DeleteFileW(path.c_str()))
                RemoveDirectoryW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// A hosts file in a fresh temporary folder, read and written as raw bytes.
class TempHosts {
public:
    TempHosts() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        std::random_device random;
        for (;;) {
            dir_ = std::wstring(base) + L"velmora-test-" + std::to_wstring(random());
            if (CreateDirectoryW(dir_.c_str(), nullptr))
                break;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                throw std::runtime_error("cannot make a test folder");
        }
    }
    ~TempHosts() { removeTree(dir_); }
    TempHosts(const TempHosts&) = delete;
    TempHosts& operator=(const TempHosts&) = delete;

    std::wstring path() const { return dir_ + L"\\hosts"; }
    const std::wstring& dirPath() const { return dir_; }

    void write(std::string_view bytes) const { writeFile(path(), bytes); }
    std::string read() const { return readFile(path()); }
    bool exists() const { return GetFileAttributesW(path().c_str()) != INVALID_FILE_ATTRIBUTES; }

    static void writeFile(const std::wstring& path, std::string_view bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot write test file");
        DWORD written = 0;
        const bool ok =
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        CloseHandle(file);
        if (!ok)
            throw std::runtime_error("cannot write test file");
    }
    static std::string readFile(const std::wstring& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<unreadable>";
        std::string bytes;
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
            bytes.append(buffer, n);
        CloseHandle(file);
        return bytes;
    }
    // Names in the folder, sorted, to see that nothing is left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((dir_ + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(narrow(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::wstring dir_;
};

using Names = std::vector<std::string>;

// Another program holding the file open, sharing it only as `sharing` allows.
class OtherProgram {
public:
    explicit OtherProgram(const std::wstring& path, DWORD sharing = 0,
                          DWORD access = GENERIC_READ | GENERIC_WRITE)
        : handle_(CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~OtherProgram() { close(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE handle_;
};

DWORD attributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

// The volume and index of the file a name leads to, links followed; nothing when none.
std::optional<std::pair<DWORD, std::uint64_t>> identityOf(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// The name itself, a link not followed: its attributes and reparse tag.
FILE_ATTRIBUTE_TAG_INFO ownAttributes(const std::wstring& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{INVALID_FILE_ATTRIBUTES, 0};
    HANDLE name = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (name == INVALID_HANDLE_VALUE)
        return tag;
    if (!GetFileInformationByHandleEx(name, FileAttributeTagInfo, &tag, sizeof tag))
        tag = {INVALID_FILE_ATTRIBUTES, 0};
    CloseHandle(name);
    return tag;
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Starts a program of the host's (under Wine, through Z:), in `folder`; Wine starts it
// detached, so the caller waits for what it does.
bool startHostProgram(const wchar_t* program, std::wstring command, const std::wstring& folder,
                      std::string& why) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &started)) {
        why = "the host's program did not start: error " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

bool waitFor(const std::function<bool()>& done) {
    for (int wait = 0; wait < 1000; ++wait) {
        if (done())
            return true;
        Sleep(10);
    }
    return done();
}

enum class LinkMade { None, Windows, Host };

// A symbolic link `name` in `folder` to `target`, given relative to that folder. Windows makes
// it, without administrator rights where developer mode allows that. Wine before 10.20 only
// pretends: its CreateSymbolicLinkW returns TRUE and makes nothing. It does follow the host's
// own links, so there the host's ln makes one.
LinkMade makeSymbolicLink(const std::wstring& folder, const std::wstring& name,
                          const std::wstring& target, std::string& why) {
    const std::wstring link = folder + L"\\" + name;
    SetLastError(ERROR_SUCCESS);
    bool made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!made && GetLastError() == ERROR_INVALID_PARAMETER) // a system before that flag
        made = CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
    if (!made) {
        why = "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError()) +
              " (1314: neither administrator nor developer mode)";
        return LinkMade::None;
    }
    if (attributesOf(link) != INVALID_FILE_ATTRIBUTES)
        return LinkMade::Windows;
    why = "CreateSymbolicLinkW returned TRUE but nothing is there (GetFileAttributesW: error " +
          std::to_string(GetLastError()) + ")";
    if (!underWine())
        return LinkMade::None;
    std::wstring unixTarget = target;
    std::replace(unixTarget.begin(), unixTarget.end(), L'\\', L'/');
    std::string started;
    if (!startHostProgram(L"Z:\\bin\\ln", L"ln -s " + unixTarget + L" " + name, folder, started)) {
        why += "; " + started;
        return LinkMade::None;
    }
    if (!waitFor([&] { return attributesOf(link) != INVALID_FILE_ATTRIBUTES; })) {
        why += "; the host's ln made none either";
        return LinkMade::None;
    }
    return LinkMade::Host;
}

#ifdef VELMORA_TEST_HOSTS_LOCATION
TEST(HostsPath, SystemFolderThenDriversEtcHosts) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring expected = std::wstring(system) + L"\\drivers\\etc\\hosts";
    EXPECT_EQ(platform::defaultHostsPath().toStdWString(), expected);
    EXPECT_EQ(_wcsicmp(platform::defaultHostsPath().toStdWString().c_str(),
                       L"C:\\windows\\system32\\drivers\\etc\\hosts"),
              0)
        << platform::defaultHostsPath().toStdString();
}
#endif

TEST(ReadHostsFile, ReadsEveryByteAndTheFilesIdentity) {
    TempHosts hosts;
    std::string content;
    for (int i = 0; i < (3 << 20) + 17; ++i)
        content += static_cast<char>(i * 7);
    hosts.write(content);
    const FileRead r = readFile(hosts.path());
    ASSERT_EQ(r.outcome.status, FileStatus::Done);
    EXPECT_TRUE(r.bytes == content);
    files::DigestBuilder digest;
    digest.add(content);
    EXPECT_TRUE(r.outcome.state.exists);
    EXPECT_EQ(r.outcome.state.content, digest.result());
    EXPECT_NE(r.outcome.state.inode, 0u);
}

TEST(ReadHostsFile, OnlyANonexistentFileOrFolderIsMissing) {
    TempHosts hosts;
    const std::wstring folder = hosts.dirPath() + L"\\folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(readFile(hosts.dirPath() + L"\\none").outcome.status, FileStatus::Missing);
    EXPECT_EQ(readFile(hosts.dirPath() + L"\\none\\hosts").outcome.status, FileStatus::Missing);
    const FileRead r = readFile(folder);
    EXPECT_EQ(r.outcome.status, FileStatus::NotRegular);
    EXPECT_EQ(r.outcome.kind, FileKind::Directory);
    // A character device: its reads may never end.
    const FileOutcome device = files::readHostsFile("NUL", nullptr, [](std::string_view) {});
    EXPECT_EQ(device.status, FileStatus::NotRegular);
    EXPECT_EQ(device.kind, FileKind::CharacterDevice);
}

// Treated as missing, a locked hosts file would be overwritten by the next save.
TEST(ReadHostsFile, ALockedFileIsThereNotMissingAndIsNotOverwritten) {
    TempHosts hosts;
    hosts.write("127.0.0.1 a\r\n");
    {
        OtherProgram other(hosts.path());
        const FileRead r = readFile(hosts.path());
        EXPECT_EQ(r.outcome.status, FileStatus::Failed);
        EXPECT_EQ(r.outcome.error, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(r.outcome.failedPath, native(hosts.path()));
        EXPECT_FALSE(files::errorText(r.outcome.error).empty());
        // A save as if the file were missing: what the read saw.
        const FileOutcome saved =
            files::saveHostsFile(native(hosts.path()), r.outcome.state, bytesOf("new\r\n"));
        EXPECT_EQ(saved.status, FileStatus::Changed);
    }
    EXPECT_EQ(hosts.read(), "127.0.0.1 a\r\n");
    EXPECT_EQ(hosts.entries(), Names{"hosts"});
}

// Another program holding the file open to write it (an editor, a blocklist updater) does not
// stop the read where it lets others read: the whole file comes, and a save from that read goes
// through once it lets go. Where it lets no one read, the read is a refusal that names the path
// and the system's reason, never an empty file.
TEST(ReadHostsFile, AFileOpenForWritingIsReadWholeAndARefusalIsNamed) {
    TempHosts hosts;
    const std::string content = "127.0.0.1 a\r\n0.0.0.0 b\r\n";
    const struct {
        const char* name;
        DWORD sharing;
        DWORD access;
        bool readable;
    } holds[] = {
        {"writing, sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
         true},
        {"reading and writing, sharing reading", FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE,
         true},
        {"writing, sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         GENERIC_WRITE, true},
        {"writing, sharing writing alone", FILE_SHARE_WRITE, GENERIC_WRITE, false},
        {"reading and writing, sharing nothing", 0, GENERIC_READ | GENERIC_WRITE, false},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        hosts.write(content);
        FileRead r;
        {
            OtherProgram other(hosts.path(), hold.sharing, hold.access);
            r = readFile(hosts.path());
        }
        if (hold.readable) {
            ASSERT_EQ(r.outcome.status, FileStatus::Done) << files::errorText(r.outcome.error);
            EXPECT_EQ(r.bytes, content);
            EXPECT_EQ(files::saveHostsFile(native(hosts.path()), r.outcome.state,
                                           bytesOf("0.0.0.0 new\r\n"))
                          .status,
                      FileStatus::Done);
            EXPECT_EQ(hosts.read(), "0.0.0.0 new\r\n");
        } else {
            EXPECT_EQ(r.outcome.status, FileStatus::Failed);
            EXPECT_EQ(r.outcome.error, ERROR_SHARING_VIOLATION);
            EXPECT_EQ(r.outcome.failedPath, native(hosts.path()));
            EXPECT_FALSE(files::errorText(r.outcome.error).empty());
            EXPECT_EQ(hosts.read(), content);
        }
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
}

// A read that fails must not pass for the end of the file: the save would cut it short. Wine
// does not enforce locked byte ranges on reads, so the failing read is the one Linux gives for
// the unmapped start of a process's memory, seen through Wine's Z: drive.
TEST(ReadHostsFile, AReadErrorIsNoEndOfFile) {
    const FileRead r = readFile(L"Z:\\proc\\self\\mem");
    EXPECT_EQ(r.outcome.status, FileStatus::Failed) << "read " << r.bytes.size() << " bytes";
    EXPECT_NE(r.outcome.error, 0);
}

// Without the line break and the full stop the system ends it with, in any language: the window
// puts it inside a sentence of its own.
TEST(ErrorText, TheSystemsTextInUtf8WithoutTheLineBreakOrTheFullStop) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::string text = files::errorText(static_cast<int>(code));
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_FALSE(text.ends_with("\u3002")) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

TEST(SaveHostsFile, CreatesAMissingFileAndLeavesNothingBeside) {
    TempHosts hosts;
    const FileOutcome saved = files::saveHostsFile(native(hosts.path()), {}, bytesOf("a\r\n"));
    ASSERT_EQ(saved.status, FileStatus::Done);
    EXPECT_EQ(hosts.read(), "a\r\n");
    EXPECT_EQ(hosts.entries(), Names{"hosts"});
    // What the save returns is what the next read sees, so a second save goes through.
    EXPECT_EQ(saved.state, readFile(hosts.path()).outcome.state);
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), saved.state, bytesOf("b\r\n")).status,
              FileStatus::Done);
    EXPECT_EQ(hosts.read(), "b\r\n");
    EXPECT_EQ(hosts.entries(), Names{"hosts"});
}

// Security software that opens the freshly replaced file for a moment, sharing nothing, to look
// at what changed, is waited for: the save is read back and done, not taken as unverified.
TEST(SaveHostsFile, AScannerThatHoldsTheNewFileAMomentIsWaitedFor) {
    TempHosts hosts;
    hosts.write("old\r\n");
    const FileState seen = readFile(hosts.path()).outcome.state;
    std::thread scanner;
    files::setSaveStepHook([&](std::string_view step) {
        if (step != "replaced")
            return;
        HANDLE held = CreateFileW(hosts.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        scanner = std::thread([held] {
            Sleep(250);
            CloseHandle(held);
        });
    });
    const FileOutcome saved = files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
    files::setSaveStepHook({});
    if (scanner.joinable())
        scanner.join();
    EXPECT_EQ(saved.status, FileStatus::Done) << files::errorText(saved.error);
    EXPECT_EQ(hosts.read(), "new\r\n");
    EXPECT_EQ(saved.state, readFile(hosts.path()).outcome.state);
}

// A long file goes out in many pieces while the earlier ones are being flushed: every byte
// lands, in order, and the second handle that flushed them is gone before the file is put in
// place (or ReplaceFileW could not move it).
TEST(SaveHostsFile, AFileOfManyPiecesLandsByteForByte) {
    TempHosts hosts;
    hosts.write("old\r\n");
    const std::vector<std::string> pieces = {std::string(1 << 20, 'a'), std::string("b\r\n"),
                                             std::string((1 << 20) + 3, 'c'),
                                             std::string(2 << 20, 'd'), std::string("e\r\n")};
    std::string whole;
    for (const std::string& piece : pieces)
        whole += piece;
    FileState state = readFile(hosts.path()).outcome.state;
    for (int save = 0; save < 2; ++save) {
        std::size_t next = 0;
        const files::ChunkSource source = [&](std::string_view& chunk) {
            if (next == pieces.size())
                return false;
            chunk = pieces[next++];
            return true;
        };
        const FileOutcome saved = files::saveHostsFile(native(hosts.path()), state, source);
        ASSERT_EQ(saved.status, FileStatus::Done) << "save " << save;
        EXPECT_TRUE(hosts.read() == whole) << "save " << save;
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
        EXPECT_EQ(saved.state, readFile(hosts.path()).outcome.state);
        state = saved.state;
    }
}

void makeOld(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 3600ULL * 10'000'000ULL;
    const FILETIME hourAgo{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &hourAgo));
    CloseHandle(file);
}

// The name a real save gives its new file beside the hosts file, seen while it writes.
std::string nameOfASavesNewFile(const TempHosts& hosts) {
    std::string seen;
    bool first = true;
    const files::ChunkSource source = [&](std::string_view& chunk) {
        if (!first)
            return false;
        first = false;
        for (const std::string& name : hosts.entries())
            if (name != "hosts" && name.rfind("hosts.velmora-", 0) == 0)
                seen = name;
        chunk = "x\r\n";
        return true;
    };
    const FileState state = readFile(hosts.path()).outcome.state;
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), state, source).status, FileStatus::Done);
    EXPECT_FALSE(seen.empty());
    return seen;
}

// Only a killed save's leftover, old enough not to be another window's save, is cleared; an
// administrator's own file of the same pattern, however old, stays.
TEST(SaveHostsFile, ClearsOnlyStaleFilesOfItsOwn) {
    TempHosts hosts;
    hosts.write("old");
    const std::string killed = nameOfASavesNewFile(hosts);
    const std::string inProgress = nameOfASavesNewFile(hosts);
    ASSERT_NE(killed, inProgress);
    EXPECT_EQ(killed.size(), std::string("hosts.velmora-backup0123456789").size());
    const auto make = [&](const std::string& name, bool stale) {
        const std::wstring path = hosts.dirPath() + L"\\" + std::wstring(name.begin(), name.end());
        TempHosts::writeFile(path, "half");
        if (stale)
            makeOld(path);
    };
    make(killed, true);
    make(inProgress, false);                      // another window's, mid-save
    make("hosts.velmora-backup", true);           // an administrator's
    make("hosts.velmora-backup0123456789", true); // the same length and letters as ours
    make("hosts.velmora-notours", true);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_EQ(files::saveHostsFile(native(hosts.path()), seen, bytesOf("new")).status,
              FileStatus::Done);
    Names expected{"hosts", "hosts.velmora-backup", "hosts.velmora-backup0123456789",
                   "hosts.velmora-notours", inProgress};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hosts.entries(), expected);
    EXPECT_EQ(hosts.read(), "new");
}

constexpr DWORD kProtective =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The content, written over whatever attributes the file has, which it then has again.
void writeKeeping(const TempHosts& hosts, std::string_view content) {
    const DWORD attributes = attributesOf(hosts.path());
    SetFileAttributesW(hosts.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    hosts.write(content);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(hosts.path().c_str(), attributes);
}

// Read-only, hidden and system stay with the file through a save: put back on the new file, and
// on the old one whatever stops the save. Only read-only, which keeps ReplaceFileW from replacing
// the file, is lifted, and only once the new content is written and the file checked.
TEST(SaveHostsFile, ReadOnlyHiddenAndSystemStayThroughASaveAndItsFailures) {
    TempHosts hosts;
    const std::string old = "127.0.0.1 old\r\n";
    const auto start = [&](DWORD attributes) {
        SetFileAttributesW(hosts.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        hosts.write(old);
        EXPECT_TRUE(SetFileAttributesW(hosts.path().c_str(), attributes));
        EXPECT_EQ(attributesOf(hosts.path()) & kProtective, attributes);
        return readFile(hosts.path()).outcome.state;
    };
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                                   DWORD{FILE_ATTRIBUTE_SYSTEM}, kProtective}) {
        SCOPED_TRACE("attributes " + std::to_string(attributes));
        FileState seen = start(attributes);
        for (int save = 0; save < 2; ++save) {
            const std::string content = "0.0.0.0 new " + std::to_string(save) + "\r\n";
            DWORD whileWriting = 0;
            DWORD atReplace = 0;
            files::setSaveStepHook([&](std::string_view step) {
                if (step == "replacing")
                    atReplace = attributesOf(hosts.path());
            });
            bool first = true;
            const files::ChunkSource source = [&](std::string_view& chunk) {
                if (!first)
                    return false;
                first = false;
                whileWriting = attributesOf(hosts.path());
                chunk = content;
                return true;
            };
            const FileOutcome saved = files::saveHostsFile(native(hosts.path()), seen, source);
            files::setSaveStepHook({});
            ASSERT_EQ(saved.status, FileStatus::Done) << files::errorText(saved.error);
            EXPECT_EQ(hosts.read(), content);
            EXPECT_EQ(whileWriting & kProtective, attributes)
                << "nothing is lifted before the file is checked";
            EXPECT_EQ(atReplace & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                      attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                << "hidden and system never stop a replace";
            EXPECT_EQ(attributesOf(hosts.path()) & kProtective, attributes);
            EXPECT_TRUE(attributesOf(hosts.path()) & FILE_ATTRIBUTE_ARCHIVE) << "new content";
            EXPECT_EQ(hosts.entries(), Names{"hosts"});
            seen = saved.state;
        }
    }

    // Whatever stops a save of the protected file leaves it with its content and attributes.
    const struct {
        const char* name;
        std::function<void()> meanwhile;  // after the read, before the save
        std::optional<DWORD> heldSharing; // another program holding it during the save
        FileStatus status;
        std::string after;
    } failures[] = {
        {"changed by another program since it was read",
         [&] { writeKeeping(hosts, "0.0.0.0 theirs\r\n"); }, std::nullopt, FileStatus::Changed,
         "0.0.0.0 theirs\r\n"},
        {"held without sharing", [] {}, DWORD{0}, FileStatus::Failed, old},
        {"held for reading, not to be deleted", [] {}, DWORD{FILE_SHARE_READ}, FileStatus::Failed,
         old},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        const FileState seen = start(kProtective);
        failure.meanwhile();
        std::optional<OtherProgram> other;
        if (failure.heldSharing)
            other.emplace(hosts.path(), *failure.heldSharing, GENERIC_READ);
        const FileOutcome saved =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("0.0.0.0 new\r\n"));
        other.reset();
        EXPECT_EQ(saved.status, failure.status) << files::errorText(saved.error);
        EXPECT_EQ(hosts.read(), failure.after);
        EXPECT_EQ(attributesOf(hosts.path()) & kProtective, kProtective);
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
    {
        SCOPED_TRACE("the content fails half-way");
        const FileState seen = start(kProtective);
        const files::ChunkSource failing = [](std::string_view&) -> bool {
            throw std::runtime_error("encoding failed");
        };
        EXPECT_THROW(files::saveHostsFile(native(hosts.path()), seen, failing), std::runtime_error);
        EXPECT_EQ(hosts.read(), old);
        EXPECT_EQ(attributesOf(hosts.path()) & kProtective, kProtective);
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
}

// The names a real save gives the old file while ReplaceFileW puts the new one in its place
// (the one copy of the old content, should the save stop there) and the new file it moves.
struct Pair {
    std::string backup;
    std::string newFile;
};
Pair namesOfASavesPair(const TempHosts& hosts) {
    Pair seen;
    files::setSaveStepHook([&](std::string_view step) {
        if (step == "replacing" || step == "replaced")
            for (const std::string& name : hosts.entries())
                if (name != "hosts")
                    (step == "replaced" ? seen.backup : seen.newFile) = name;
    });
    const FileState state = readFile(hosts.path()).outcome.state;
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), state, bytesOf("x\r\n")).status,
              FileStatus::Done);
    files::setSaveStepHook({});
    EXPECT_FALSE(seen.backup.empty());
    EXPECT_FALSE(seen.newFile.empty());
    return seen;
}

// A save that stopped between ReplaceFileW's two renames (a crash, or ERROR_UNABLE_TO_MOVE_
// REPLACEMENT_2 with the old file not moved back) leaves no hosts file, the old one, with its
// own age, under the backup's name, and the new file not yet moved, named as its twin. The next
// read puts that backup back whole and says so; beside a hosts file it is left alone, as what is
// in place may be newer, and no save sweeps it or its twin away. Anything that is not provably
// such a pair of ours is reported or left as it is: a backup without its twin is what a save
// that ended left, never a save cut short.
TEST(ReadHostsFile, TheBackupOfASaveStoppedHalfWayIsPutBackAndNeverSwept) {
    TempHosts hosts;
    hosts.write("seed\r\n");
    const Pair pair = namesOfASavesPair(hosts);
    const Pair second = namesOfASavesPair(hosts);
    const std::string& backup = pair.backup;
    const std::string newFile = nameOfASavesNewFile(hosts);
    ASSERT_NE(backup, second.backup);
    const std::string old = "127.0.0.1 old\r\n";
    const std::string admins = "hosts.velmora-old-0123456789abcdef";
    const auto wide = [&](const std::string& name) {
        return hosts.dirPath() + L"\\" + std::wstring(name.begin(), name.end());
    };
    const auto clear = [&] {
        for (const std::string& name : hosts.entries()) {
            SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(wide(name).c_str());
        }
    };
    const struct {
        const char* name;
        std::optional<std::string> inPlace;
        std::vector<std::string> beside; // each holding the old content, an hour old
        DWORD attributes;                // of the first one beside
        FileStatus status;
        bool restored;
        std::string bytes;
    } cases[] = {
        {"missing, with our backup and its twin",
         std::nullopt,
         {backup, pair.newFile},
         0,
         FileStatus::Done,
         true,
         old},
        {"missing, with our read-only, hidden backup and its twin",
         std::nullopt,
         {backup, pair.newFile},
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
         FileStatus::Done,
         true,
         old},
        {"in place, with our backup and its twin beside",
         "0.0.0.0 newer\r\n",
         {backup, pair.newFile},
         0,
         FileStatus::Done,
         false,
         "0.0.0.0 newer\r\n"},
        {"missing, with two pairs of ours",
         std::nullopt,
         {backup, pair.newFile, second.backup, second.newFile},
         0,
         FileStatus::Failed,
         false,
         ""},
        {"missing, with a backup whose twin is gone: a save that ended",
         std::nullopt,
         {backup},
         0,
         FileStatus::Missing,
         false,
         ""},
        {"missing, with two backups of saves that ended",
         std::nullopt,
         {backup, second.backup},
         0,
         FileStatus::Missing,
         false,
         ""},
        {"missing, with a killed save's new file",
         std::nullopt,
         {newFile},
         0,
         FileStatus::Missing,
         false,
         ""},
        {"missing, with an administrator's file named like a backup",
         std::nullopt,
         {admins},
         0,
         FileStatus::Missing,
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.inPlace)
            hosts.write(*c.inPlace);
        for (const std::string& name : c.beside) {
            TempHosts::writeFile(wide(name), old);
            makeOld(wide(name));
        }
        if (c.attributes != 0) {
            ASSERT_TRUE(SetFileAttributesW(wide(c.beside.front()).c_str(), c.attributes));
        }
        const Names before = hosts.entries();

        const FileRead r = readFile(hosts.path());
        EXPECT_EQ(r.outcome.status, c.status) << files::errorText(r.outcome.error);
        EXPECT_EQ(r.outcome.restored, c.restored);
        EXPECT_EQ(r.bytes, c.bytes);
        if (c.restored) {
            EXPECT_EQ(hosts.entries(), Names{"hosts"}) << "moved back, not copied";
            if (c.attributes != 0) {
                EXPECT_EQ(attributesOf(hosts.path()) & kProtective, c.attributes);
            }
        } else {
            EXPECT_EQ(hosts.entries(), before) << "nothing touched";
        }
        if (c.status == FileStatus::Failed) {
            EXPECT_EQ(r.outcome.error, ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(r.outcome.failedPath, native(hosts.path()));
            EXPECT_NE(std::find(c.beside.begin(), c.beside.end(),
                                r.outcome.safetyCopy.substr(r.outcome.safetyCopy.rfind('\\') + 1)),
                      c.beside.end())
                << r.outcome.safetyCopy;
        }
        if (c.status != FileStatus::Done)
            continue;
        // The saves after it go through, and never take a backup that is still there.
        FileState state = r.outcome.state;
        for (int save = 0; save < 2; ++save) {
            const FileOutcome saved =
                files::saveHostsFile(native(hosts.path()), state, bytesOf("0.0.0.0 saved\r\n"));
            ASSERT_EQ(saved.status, FileStatus::Done) << files::errorText(saved.error);
            state = saved.state;
        }
        EXPECT_EQ(hosts.read(), "0.0.0.0 saved\r\n");
        EXPECT_EQ(hosts.entries(), c.restored ? Names{"hosts"} : before);
        if (!c.restored) {
            EXPECT_EQ(TempHosts::readFile(wide(backup)), old);
        }
    }
    {
        SCOPED_TRACE("missing, with our backup held by another program");
        clear();
        TempHosts::writeFile(wide(backup), old);
        makeOld(wide(backup));
        TempHosts::writeFile(wide(pair.newFile), "x\r\n");
        makeOld(wide(pair.newFile));
        FileRead r;
        {
            OtherProgram other(wide(backup), 0, GENERIC_READ);
            r = readFile(hosts.path());
        }
        EXPECT_EQ(r.outcome.status, FileStatus::Failed);
        EXPECT_EQ(r.outcome.error, ERROR_SHARING_VIOLATION) << files::errorText(r.outcome.error);
        EXPECT_EQ(r.outcome.safetyCopy, native(wide(backup)));
        EXPECT_FALSE(hosts.exists());
        // Let go, it is put back.
        r = readFile(hosts.path());
        EXPECT_EQ(r.outcome.status, FileStatus::Done);
        EXPECT_TRUE(r.outcome.restored);
        EXPECT_EQ(r.bytes, old);
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
}

// Each fault keeps the system's own code, names the path, and leaves the old file whole with
// nothing beside it.
TEST(SaveHostsFile, FaultsLeaveTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");

    const std::wstring inMissingFolder = hosts.dirPath() + L"\\none\\hosts";
    FileOutcome saved = files::saveHostsFile(native(inMissingFolder), {}, bytesOf("new\r\n"));
    EXPECT_EQ(saved.status, FileStatus::Failed);
    EXPECT_EQ(saved.error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(saved.failedPath, native(inMissingFolder));
    EXPECT_FALSE(saved.protectedBySecurity);

    const std::wstring folder = hosts.dirPath() + L"\\folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    saved = files::saveHostsFile(native(folder), {}, bytesOf("new\r\n"));
    EXPECT_EQ(saved.status, FileStatus::NotRegular);
    EXPECT_EQ(saved.kind, FileKind::Directory);

    // Locked after it was read: the check before the replace cannot read it.
    const FileState seen = readFile(hosts.path()).outcome.state;
    {
        OtherProgram other(hosts.path());
        saved = files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
        EXPECT_EQ(saved.status, FileStatus::Failed);
        EXPECT_EQ(saved.error, ERROR_SHARING_VIOLATION);
    }

    // The content's source failing half-way abandons the save, with earlier pieces still
    // being flushed.
    int pieces = 0;
    const files::ChunkSource failing = [&](std::string_view& chunk) -> bool {
        if (++pieces > 3)
            throw std::runtime_error("encoding failed");
        static const std::string kPiece(1 << 20, 'h');
        chunk = kPiece;
        return true;
    };
    EXPECT_THROW(files::saveHostsFile(native(hosts.path()), seen, failing), std::runtime_error);

    EXPECT_EQ(hosts.read(), "old content\r\n");
    EXPECT_EQ(hosts.entries(), (Names{"folder", "hosts"}));
}

// Another program's change between the window's read and its save is never overwritten,
// whether it comes before the save starts or while the new content is being written.
TEST(SaveHostsFile, AChangeByAnotherProgramIsNeverOverwritten) {
    TempHosts hosts;
    const std::wstring other = hosts.dirPath() + L"\\other";
    const struct {
        const char* name;
        bool existsAtRead;
        std::function<void()> change;
        std::string after; // "" for no file
    } cases[] = {
        {"rewritten in place", true, [&] { hosts.write("0.0.0.0 theirs\r\n"); },
         "0.0.0.0 theirs\r\n"},
        {"same size, other content", true, [&] { hosts.write("0.0.0.0 THEIRS\r\n"); },
         "0.0.0.0 THEIRS\r\n"},
        {"replaced by rename", true,
         [&] {
             TempHosts::writeFile(other, "0.0.0.0 ours\r\n");
             DeleteFileW(hosts.path().c_str());
             MoveFileW(other.c_str(), hosts.path().c_str());
         },
         "0.0.0.0 ours\r\n"},
        {"removed", true, [&] { DeleteFileW(hosts.path().c_str()); }, ""},
        {"created", false, [&] { hosts.write("0.0.0.0 new\r\n"); }, "0.0.0.0 new\r\n"},
    };
    for (const bool whileWriting : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whileWriting ? ", while writing" : ""));
            DeleteFileW(hosts.path().c_str());
            if (c.existsAtRead)
                hosts.write("0.0.0.0 ours\r\n");
            const FileState seen = readFile(hosts.path()).outcome.state;
            if (!whileWriting)
                c.change();
            bool first = true;
            const files::ChunkSource source = [&](std::string_view& chunk) {
                if (!first)
                    return false;
                first = false;
                if (whileWriting)
                    c.change();
                chunk = "0.0.0.0 window\r\n";
                return true;
            };
            const FileOutcome out = files::saveHostsFile(native(hosts.path()), seen, source);
            EXPECT_EQ(out.status, FileStatus::Changed);
            EXPECT_EQ(hosts.exists() ? hosts.read() : "", c.after);
            EXPECT_EQ(hosts.entries().size(), c.after.empty() ? 0 : 1) << "nothing left beside";
        }
    }
}

// A hosts path that is a symbolic link to a file in another folder (a hosts file shared between
// systems, say): the save replaces the file it points to, in that file's folder, and the link
// stays. A rename onto the link itself would cut the link and leave the shared file old.
TEST(SaveHostsFile, ThroughASymbolicLinkTheLinkStaysAndItsFileIsReplaced) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only file" : "plain file");
        TempHosts hosts; // hosts.path() is the real file
        const std::wstring etc = hosts.dirPath() + L"\\etc";
        const std::wstring link = etc + L"\\hosts";
        ASSERT_TRUE(CreateDirectoryW(etc.c_str(), nullptr));
        hosts.write("127.0.0.1 old\r\n");
        std::string why;
        const LinkMade made = makeSymbolicLink(etc, L"hosts", L"..\\hosts", why);
        if (made == LinkMade::None) {
            GTEST_SKIP() << "no symbolic link can be made here: " << why;
        }
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesW(hosts.path().c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const auto shared = identityOf(hosts.path());
        ASSERT_TRUE(shared.has_value());
        ASSERT_EQ(identityOf(link), shared) << "the link leads to the file";

        const FileRead r = readFile(link);
        ASSERT_EQ(r.outcome.status, FileStatus::Done);
        EXPECT_EQ(r.bytes, "127.0.0.1 old\r\n");
        const FileOutcome saved =
            files::saveHostsFile(native(link), r.outcome.state, bytesOf("0.0.0.0 new\r\n"));
        ASSERT_EQ(saved.status, FileStatus::Done) << files::errorText(saved.error);

        EXPECT_EQ(hosts.read(), "0.0.0.0 new\r\n") << "the file the link points to";
        EXPECT_EQ(identityOf(link), identityOf(hosts.path())) << "the link still leads to it";
        if (made == LinkMade::Windows) {
            const FILE_ATTRIBUTE_TAG_INFO own = ownAttributes(link);
            EXPECT_NE(own.FileAttributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_TRUE(own.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) << own.FileAttributes;
            EXPECT_EQ(own.ReparseTag, IO_REPARSE_TAG_SYMLINK);
        }
        EXPECT_EQ(attributesOf(hosts.path()) & FILE_ATTRIBUTE_READONLY,
                  readOnly ? DWORD{FILE_ATTRIBUTE_READONLY} : 0u);
        // The new file was made beside the real one, and nothing is left in either folder.
        EXPECT_EQ(hosts.entries(), (Names{"etc", "hosts"}));
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((etc + L"\\*").c_str(), &found);
        Names inEtc;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    inEtc.push_back(narrow(name));
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        EXPECT_EQ(inEtc, Names{"hosts"});
        // What the save returned is the shared file's state: the next save goes through too.
        EXPECT_EQ(files::saveHostsFile(native(link), saved.state, bytesOf("0.0.0.0 b\r\n")).status,
                  FileStatus::Done);
        EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
        EXPECT_EQ(identityOf(link), identityOf(hosts.path()));
    }
}

// The file's security as the system reports it, in SDDL: owner, group and DACL.
std::wstring securityOf(const std::wstring& path) {
    const SECURITY_INFORMATION info =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, info, nullptr, nullptr,
                                              nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return L"<GetNamedSecurityInfoW: error " + std::to_wstring(error) + L">";
    wchar_t* text = nullptr;
    std::wstring sddl = L"<no SDDL>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, info,
                                                             &text, nullptr))
        sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    return sddl;
}

// This process's user, as an SDDL SID.
std::wstring ownUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    std::wstring sid;
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

DWORD setDacl(const std::wstring& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return GetLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD error =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return error;
}

// An administrator's own rules on the hosts file (guests denied, everyone else let in) and a
// named stream (a zone mark, say) stay with it through a save: a file made beside it would bring
// the folder's inherited rules and no stream. Wine keeps a DACL only as the Unix mode (owner,
// group, everyone), drops deny entries, cannot change the owner and keeps a named stream as a
// file of its own beside it, so there the SDDL shows everyone's access.
TEST(SaveHostsFile, KeepsTheFilesSecurityAndNamedStreams) {
    TempHosts hosts;
    hosts.write("127.0.0.1 old\r\n");
    const std::wstring fresh = hosts.dirPath() + L"\\fresh";
    TempHosts::writeFile(fresh, "x");
    const std::wstring user = ownUserSid();
    ASSERT_FALSE(user.empty());
    const std::wstring dacl = L"D:P(D;;FA;;;BG)(A;;FA;;;SY)(A;;FA;;;" + user + L")(A;;FA;;;WD)";
    ASSERT_EQ(setDacl(hosts.path(), dacl), DWORD{ERROR_SUCCESS});
    const std::wstring stream = hosts.path() + L":velmora.test";
    TempHosts::writeFile(stream, "zone 3");

    const std::wstring before = securityOf(hosts.path());
    ASSERT_NE(before, securityOf(fresh)) << "the rules set differ from a new file's";
    if (!underWine()) {
        EXPECT_NE(before.find(L"(D;;FA;;;BG)"), std::wstring::npos) << narrow(before);
        EXPECT_NE(before.find(L"D:P"), std::wstring::npos) << narrow(before);
    }

    const FileState seen = readFile(hosts.path()).outcome.state;
    const FileOutcome saved =
        files::saveHostsFile(native(hosts.path()), seen, bytesOf("0.0.0.0 new\r\n"));
    ASSERT_EQ(saved.status, FileStatus::Done)
        << files::errorText(saved.error) << " " << saved.attribute;
    EXPECT_EQ(hosts.read(), "0.0.0.0 new\r\n");
    EXPECT_EQ(securityOf(hosts.path()), before) << narrow(securityOf(hosts.path()));
    EXPECT_EQ(TempHosts::readFile(stream), "zone 3");
    EXPECT_EQ(attributesOf(hosts.path()), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    // A second save starts from the kept rules and keeps them too.
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), saved.state, bytesOf("b\r\n")).status,
              FileStatus::Done);
    EXPECT_EQ(securityOf(hosts.path()), before);
}

// The host's chattr, under Wine: a file that even root cannot change, as a file guarded by
// security software is to an administrator.
bool setImmutable(const std::wstring& path, bool on, std::string& why) {
    if (!underWine()) {
        why = "needs the host's chattr, under Wine";
        return false;
    }
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    if (attributesOf(L"Z:\\usr\\bin\\chattr") == INVALID_FILE_ATTRIBUTES) {
        why = "no /usr/bin/chattr";
        return false;
    }
    if (!startHostProgram(L"Z:\\usr\\bin\\chattr",
                          std::wstring(L"chattr ") + (on ? L"+i " : L"-i ") + name, folder, why))
        return false;
    const auto writable = [&] {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    };
    if (!waitFor([&] { return writable() != on; })) {
        why = "chattr changed nothing (no CAP_LINUX_IMMUTABLE, or the file system has no flag)";
        return false;
    }
    return true;
}

// Security software that keeps the file locked or refuses the administrator: the save tries a
// few times, then gives up with the file as it was, and says why. A lock let go within those
// tries does not stop the save.
TEST(SaveHostsFile, AFileGuardedBySecuritySoftwareIsReportedAndLeftAsItWas) {
    TempHosts hosts;
    const std::string old = "127.0.0.1 old\r\n";

    // Held so that the check before the replace cannot read it, or so that it can be read but
    // not replaced.
    const struct {
        const char* name;
        DWORD sharing;
        DWORD access;
    } holds[] = {
        {"held without sharing", 0, GENERIC_READ | GENERIC_WRITE},
        {"held for reading, not to be deleted", FILE_SHARE_READ, GENERIC_READ},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        hosts.write(old);
        const FileState seen = readFile(hosts.path()).outcome.state;
        OtherProgram other(hosts.path(), hold.sharing, hold.access);
        const auto start = std::chrono::steady_clock::now();
        const FileOutcome saved =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(saved.status, FileStatus::Failed);
        EXPECT_EQ(saved.error, ERROR_SHARING_VIOLATION)
            << saved.error << " " << files::errorText(saved.error);
        EXPECT_TRUE(saved.protectedBySecurity);
        EXPECT_EQ(saved.failedPath, native(hosts.path()));
        EXPECT_GE(took, std::chrono::milliseconds(400)) << "tried again before giving up";
        other.close();
        EXPECT_EQ(hosts.read(), old);
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
    {
        SCOPED_TRACE("let go after 150 ms");
        hosts.write(old);
        const FileState seen = readFile(hosts.path()).outcome.state;
        OtherProgram other(hosts.path());
        std::thread letGo([&] {
            Sleep(150);
            other.close();
        });
        const FileOutcome saved =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
        letGo.join();
        EXPECT_EQ(saved.status, FileStatus::Done) << files::errorText(saved.error);
        EXPECT_EQ(hosts.read(), "new\r\n");
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
    {
        SCOPED_TRACE("refused although elevated");
        hosts.write(old);
        std::string why;
        if (!setImmutable(hosts.path(), true, why)) {
            GTEST_SKIP() << "no file here refuses the administrator: " << why;
        }
        const FileState seen = readFile(hosts.path()).outcome.state;
        const FileOutcome saved =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
        EXPECT_TRUE(setImmutable(hosts.path(), false, why)) << why;
        EXPECT_EQ(saved.status, FileStatus::Failed);
        EXPECT_EQ(saved.error, ERROR_ACCESS_DENIED) << files::errorText(saved.error);
        EXPECT_EQ(saved.protectedBySecurity, files::processIsElevated());
        EXPECT_EQ(hosts.read(), old);
        EXPECT_EQ(hosts.entries(), Names{"hosts"});
    }
}

// After a save the resolver's cache is emptied, so the change counts at once; a flush that
// fails does not undo the save, and a save that did not happen flushes nothing.
TEST(SaveHostsFile, FlushesTheResolverCacheAfterASave) {
    int flushes = 0;
    files::setDnsCacheFlusher([&] {
        ++flushes;
        return false;
    });
    TempHosts hosts;
    hosts.write("old\r\n");
    FileState seen = readFile(hosts.path()).outcome.state;
    const FileOutcome saved = files::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
    EXPECT_EQ(saved.status, FileStatus::Done);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), seen, bytesOf("x\r\n")).status,
              FileStatus::Changed);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(hosts.read(), "new\r\n");
    files::setDnsCacheFlusher({});
    // The system's own: dnsapi.dll from the system folder. Wine 8 exports the call as a stub.
    const bool flushed = files::flushDnsCache();
    std::cout << "DnsFlushResolverCache: " << (flushed ? "flushed" : "not flushed") << "\n";
}

// A URL scheme of the test's own whose handler writes the address it was given to a file:
// the proof that the shell opened it, without a browser.
class RecordingScheme {
public:
    explicit RecordingScheme(const std::wstring& folder) : record_(folder + L"\\opened") {
        HKEY key = nullptr;
        ok_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, L"velmora-test\\shell\\open\\command", 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (!ok_)
            return;
        const std::wstring command =
            L"C:\\windows\\system32\\cmd.exe /c echo %1> \"" + record_ + L"\"";
        ok_ = RegSetValueExW(
                  key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
        HKEY scheme = nullptr;
        if (ok_ && RegOpenKeyExW(HKEY_CLASSES_ROOT, L"velmora-test", 0, KEY_WRITE, &scheme) ==
                       ERROR_SUCCESS) {
            RegSetValueExW(scheme, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                           sizeof(wchar_t));
            RegCloseKey(scheme);
        }
    }
    ~RecordingScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"velmora-test"); }
    RecordingScheme(const RecordingScheme&) = delete;
    RecordingScheme& operator=(const RecordingScheme&) = delete;

    bool ok() const { return ok_; }
    // What the handler was given, once it has run; empty when it did not run within 10 s.
    std::string opened() const {
        waitFor([&] { return TempHosts::readFile(record_).find('\n') != std::string::npos; });
        const std::string text = TempHosts::readFile(record_);
        DeleteFileW(record_.c_str());
        return text == "<unreadable>" ? std::string() : text.substr(0, text.find_first_of("\r\n"));
    }

private:
    std::wstring record_;
    bool ok_ = false;
};

// Elevated, an address opens only through the desktop's own shell. Under Wine the process
// counts as elevated and Wine's explorer serves the shell windows, so the whole way there is
// walked and the address reaches its handler; Wine has no unelevated token to show for it.
// On Windows these would start programs of the desktop's, so they run only under Wine.
TEST(OpenUnelevated, ElevatedTheAddressGoesThroughTheDesktopShell) {
    if (!underWine())
        GTEST_SKIP() << "would start programs of the signed-in user's";
    EXPECT_TRUE(files::processIsElevated()) << "Wine's token is an administrator's";
    TempHosts folder;
    RecordingScheme scheme(folder.dirPath());
    ASSERT_TRUE(scheme.ok());
    EXPECT_TRUE(platform::openThroughDesktopShell(L"velmora-test:desktop"));
    EXPECT_EQ(scheme.opened(), "velmora-test:desktop");
    EXPECT_TRUE(platform::openUnelevated(L"velmora-test:elevated"));
    EXPECT_EQ(scheme.opened(), "velmora-test:elevated");
}

} // namespace
