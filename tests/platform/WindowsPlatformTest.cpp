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

#include <functional>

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

} // namespace
