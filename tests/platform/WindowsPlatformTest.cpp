// The Windows platform layer against Wine's real file system: the hosts path rule, reading
// that tells a missing file from a locked or unreadable one, and the safe save's faults.
#include "HostsFile.h"
#include "HostsLocation.h"

#include "FileTestSupport.h"
#include "TempHosts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace {

using platform::FileKind;
using platform::FileOutcome;
using platform::FileState;
using platform::FileStatus;

std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Another program holding the file open, sharing it with nobody.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path)
        : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~OtherProgram() { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

DWORD attributesOf(const QString& path) {
    return GetFileAttributesW(wide(path).c_str());
}

// The volume and index of the file a name leads to, links followed; nothing when none.
std::optional<std::pair<DWORD, std::uint64_t>> identityOf(const QString& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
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
FILE_ATTRIBUTE_TAG_INFO ownAttributes(const QString& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{INVALID_FILE_ATTRIBUTES, 0};
    HANDLE name =
        CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

enum class LinkMade { None, Windows, Host };

// A symbolic link `name` in `folder` to `target`, given relative to that folder. Windows makes
// it, without administrator rights where developer mode allows that. Wine before 10.20 only
// pretends: its CreateSymbolicLinkW returns TRUE and makes nothing. It does follow the host's
// own links, so there the host's ln makes one; Wine starts it detached, hence the wait.
LinkMade makeSymbolicLink(const QString& folder, const QString& name, const QString& target,
                          std::string& why) {
    const QString link = folder + QLatin1Char('/') + name;
    const std::wstring to = wide(target);
    SetLastError(ERROR_SUCCESS);
    bool made = CreateSymbolicLinkW(wide(link).c_str(), to.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!made && GetLastError() == ERROR_INVALID_PARAMETER) // a system before that flag
        made = CreateSymbolicLinkW(wide(link).c_str(), to.c_str(), 0);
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
    std::wstring command =
        L"ln -s " + QDir::fromNativeSeparators(target).toStdWString() + L" " + name.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        wide(folder).c_str(), &startup, &started)) {
        why += "; the host's ln did not start: error " + std::to_string(GetLastError());
        return LinkMade::None;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    for (int wait = 0; wait < 1000 && attributesOf(link) == INVALID_FILE_ATTRIBUTES; ++wait)
        Sleep(10);
    if (attributesOf(link) == INVALID_FILE_ATTRIBUTES) {
        why += "; the host's ln made none either";
        return LinkMade::None;
    }
    return LinkMade::Host;
}

TEST(HostsPath, SystemFolderThenDriversEtcHosts) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const QString expected =
        QString::fromWCharArray(system) + QStringLiteral("\\drivers\\etc\\hosts");
    EXPECT_EQ(platform::defaultHostsPath(), expected);
    EXPECT_EQ(
        platform::defaultHostsPath().compare(
            QStringLiteral("C:\\windows\\system32\\drivers\\etc\\hosts"), Qt::CaseInsensitive),
        0)
        << platform::defaultHostsPath().toStdString();
}

TEST(ReadHostsFile, ReadsEveryByteAndTheFilesIdentity) {
    TempHosts hosts;
    std::string content;
    for (int i = 0; i < (3 << 20) + 17; ++i)
        content += static_cast<char>(i * 7);
    hosts.write(content);
    const FileRead r = readFile(hosts.path());
    ASSERT_EQ(r.outcome.status, FileStatus::Done);
    EXPECT_TRUE(r.bytes == content);
    platform::DigestBuilder digest;
    digest.add(content);
    EXPECT_TRUE(r.outcome.state.exists);
    EXPECT_EQ(r.outcome.state.content, digest.result());
    EXPECT_NE(r.outcome.state.inode, 0u);
}

TEST(ReadHostsFile, OnlyANonexistentFileOrFolderIsMissing) {
    TempHosts hosts;
    const QString folder = hosts.dirPath() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(readFile(hosts.dirPath() + QStringLiteral("/none")).outcome.status,
              FileStatus::Missing);
    EXPECT_EQ(readFile(hosts.dirPath() + QStringLiteral("/none/hosts")).outcome.status,
              FileStatus::Missing);
    const FileRead r = readFile(folder);
    EXPECT_EQ(r.outcome.status, FileStatus::NotRegular);
    EXPECT_EQ(r.outcome.kind, FileKind::Directory);
    // A character device: its reads may never end.
    const FileOutcome device = platform::readHostsFile("NUL", nullptr, [](std::string_view) {});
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
        EXPECT_FALSE(platform::errorText(r.outcome.error).empty());
        // A save as if the file were missing: what the read saw.
        const FileOutcome saved =
            platform::saveHostsFile(native(hosts.path()), r.outcome.state, bytesOf("new\r\n"));
        EXPECT_EQ(saved.status, FileStatus::Changed);
    }
    EXPECT_EQ(hosts.read(), "127.0.0.1 a\r\n");
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

// A read that fails must not pass for the end of the file: the save would cut it short. Wine
// does not enforce locked byte ranges on reads, so the failing read is the one Linux gives for
// the unmapped start of a process's memory, seen through Wine's Z: drive.
TEST(ReadHostsFile, AReadErrorIsNoEndOfFile) {
    const FileRead r = readFile(QStringLiteral("Z:/proc/self/mem"));
    EXPECT_EQ(r.outcome.status, FileStatus::Failed) << "read " << r.bytes.size() << " bytes";
    EXPECT_NE(r.outcome.error, 0);
}

TEST(ErrorText, TheSystemsTextInUtf8WithoutTheLineBreak) {
    const std::string text = platform::errorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(SaveHostsFile, CreatesAMissingFileAndLeavesNothingBeside) {
    TempHosts hosts;
    const FileOutcome saved = platform::saveHostsFile(native(hosts.path()), {}, bytesOf("a\r\n"));
    ASSERT_EQ(saved.status, FileStatus::Done);
    EXPECT_EQ(hosts.read(), "a\r\n");
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
    // What the save returns is what the next read sees, so a second save goes through.
    EXPECT_EQ(saved.state, readFile(hosts.path()).outcome.state);
    EXPECT_EQ(platform::saveHostsFile(native(hosts.path()), saved.state, bytesOf("b\r\n")).status,
              FileStatus::Done);
    EXPECT_EQ(hosts.read(), "b\r\n");
}

// Only a killed save's leftover, old enough not to be another window's save, is cleared.
TEST(SaveHostsFile, ClearsOnlyStaleFilesOfItsOwn) {
    TempHosts hosts;
    hosts.write("old");
    const auto make = [&](const char* name, bool stale) {
        const QString path = hosts.dirPath() + QLatin1Char('/') + QLatin1String(name);
        TempHosts::writeFile(path, "half");
        if (!stale)
            return;
        HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= 3600ULL * 10'000'000ULL;
        const FILETIME hourAgo{t.LowPart, t.HighPart};
        SetFileTime(file, nullptr, nullptr, &hourAgo);
        CloseHandle(file);
    };
    make("hosts.velmora-ab12cd", true);  // a killed save's
    make("hosts.velmora-xy34zw", false); // another window's, mid-save
    make("hosts.velmora-notours", true);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_EQ(platform::saveHostsFile(native(hosts.path()), seen, bytesOf("new")).status,
              FileStatus::Done);
    EXPECT_EQ(hosts.entries(),
              (QStringList{QStringLiteral("hosts"), QStringLiteral("hosts.velmora-notours"),
                           QStringLiteral("hosts.velmora-xy34zw")}));
}

// Read-only, hidden and system: the save clears them to archive alone, and goes through.
TEST(SaveHostsFile, ProtectedAttributesAreClearedToArchiveAlone) {
    TempHosts hosts;
    hosts.write("old\r\n");
    ASSERT_TRUE(SetFileAttributesW(wide(hosts.path()).c_str(), FILE_ATTRIBUTE_READONLY |
                                                                   FILE_ATTRIBUTE_HIDDEN |
                                                                   FILE_ATTRIBUTE_SYSTEM));
    const FileState seen = readFile(hosts.path()).outcome.state;
    const FileOutcome saved =
        platform::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
    ASSERT_EQ(saved.status, FileStatus::Done) << platform::errorText(saved.error);
    EXPECT_EQ(hosts.read(), "new\r\n");
    EXPECT_EQ(attributesOf(hosts.path()) &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              0u);
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

// Each fault keeps the system's own code, names the path, and leaves the old file whole with
// nothing beside it.
TEST(SaveHostsFile, FaultsLeaveTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");

    const QString inMissingFolder = hosts.dirPath() + QStringLiteral("/none/hosts");
    FileOutcome saved = platform::saveHostsFile(native(inMissingFolder), {}, bytesOf("new\r\n"));
    EXPECT_EQ(saved.status, FileStatus::Failed);
    EXPECT_EQ(saved.error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(saved.failedPath, native(inMissingFolder));

    const QString folder = hosts.dirPath() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    saved = platform::saveHostsFile(native(folder), {}, bytesOf("new\r\n"));
    EXPECT_EQ(saved.status, FileStatus::NotRegular);
    EXPECT_EQ(saved.kind, FileKind::Directory);

    // Locked after it was read: the check before the rename cannot read it.
    const FileState seen = readFile(hosts.path()).outcome.state;
    {
        OtherProgram other(hosts.path());
        saved = platform::saveHostsFile(native(hosts.path()), seen, bytesOf("new\r\n"));
        EXPECT_EQ(saved.status, FileStatus::Failed);
        EXPECT_EQ(saved.error, ERROR_SHARING_VIOLATION);
    }

    // The content's source failing half-way abandons the save.
    int pieces = 0;
    const platform::ChunkSource failing = [&](std::string& chunk) -> bool {
        if (++pieces > 1)
            throw std::runtime_error("encoding failed");
        chunk = "half";
        return true;
    };
    EXPECT_THROW(platform::saveHostsFile(native(hosts.path()), seen, failing), std::runtime_error);

    EXPECT_EQ(hosts.read(), "old content\r\n");
    EXPECT_EQ(hosts.entries(), (QStringList{QStringLiteral("folder"), QStringLiteral("hosts")}));
}

// Another program's change between the window's read and its save is never overwritten,
// whether it comes before the save starts or while the new content is being written.
TEST(SaveHostsFile, AChangeByAnotherProgramIsNeverOverwritten) {
    TempHosts hosts;
    const QString other = hosts.dirPath() + QStringLiteral("/other");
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
             QFile::remove(hosts.path());
             QFile::rename(other, hosts.path());
         },
         "0.0.0.0 ours\r\n"},
        {"removed", true, [&] { QFile::remove(hosts.path()); }, ""},
        {"created", false, [&] { hosts.write("0.0.0.0 new\r\n"); }, "0.0.0.0 new\r\n"},
    };
    for (const bool whileWriting : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whileWriting ? ", while writing" : ""));
            QFile::remove(hosts.path());
            if (c.existsAtRead)
                hosts.write("0.0.0.0 ours\r\n");
            const FileState seen = readFile(hosts.path()).outcome.state;
            if (!whileWriting)
                c.change();
            bool first = true;
            const platform::ChunkSource source = [&](std::string& chunk) {
                if (!first)
                    return false;
                first = false;
                if (whileWriting)
                    c.change();
                chunk = "0.0.0.0 window\r\n";
                return true;
            };
            const FileOutcome out = platform::saveHostsFile(native(hosts.path()), seen, source);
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
        const QString etc = hosts.dirPath() + QStringLiteral("/etc");
        const QString link = etc + QStringLiteral("/hosts");
        ASSERT_TRUE(QDir().mkdir(etc));
        hosts.write("127.0.0.1 old\r\n");
        std::string why;
        const LinkMade made =
            makeSymbolicLink(etc, QStringLiteral("hosts"), QStringLiteral("..\\hosts"), why);
        if (made == LinkMade::None) {
            GTEST_SKIP() << "no symbolic link can be made here: " << why;
        }
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesW(wide(hosts.path()).c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const auto shared = identityOf(hosts.path());
        ASSERT_TRUE(shared.has_value());
        ASSERT_EQ(identityOf(link), shared) << "the link leads to the file";

        const FileRead r = readFile(link);
        ASSERT_EQ(r.outcome.status, FileStatus::Done);
        EXPECT_EQ(r.bytes, "127.0.0.1 old\r\n");
        const FileOutcome saved =
            platform::saveHostsFile(native(link), r.outcome.state, bytesOf("0.0.0.0 new\r\n"));
        ASSERT_EQ(saved.status, FileStatus::Done) << platform::errorText(saved.error);

        EXPECT_EQ(hosts.read(), "0.0.0.0 new\r\n") << "the file the link points to";
        EXPECT_EQ(identityOf(link), identityOf(hosts.path())) << "the link still leads to it";
        if (made == LinkMade::Windows) {
            const FILE_ATTRIBUTE_TAG_INFO own = ownAttributes(link);
            EXPECT_NE(own.FileAttributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_TRUE(own.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) << own.FileAttributes;
            EXPECT_EQ(own.ReparseTag, IO_REPARSE_TAG_SYMLINK);
        }
        EXPECT_EQ(attributesOf(hosts.path()) & FILE_ATTRIBUTE_READONLY, 0u);
        // The new file was made beside the real one, and nothing is left in either folder.
        EXPECT_EQ(hosts.entries(), (QStringList{QStringLiteral("etc"), QStringLiteral("hosts")}));
        EXPECT_EQ(QDir(etc).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("hosts")});
        // What the save returned is the shared file's state: the next save goes through too.
        EXPECT_EQ(
            platform::saveHostsFile(native(link), saved.state, bytesOf("0.0.0.0 b\r\n")).status,
            FileStatus::Done);
        EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
        EXPECT_EQ(identityOf(link), identityOf(hosts.path()));
    }
}

} // namespace
