// The Windows platform layer against Wine's real file system: the hosts path rule, reading
// that tells a missing file from a locked or unreadable one, and the safe save's faults.
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileIo.h"
#include "HostsLocation.h"

#include "TempHosts.h"

#include <QDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Another program holding the file open, sharing it with nobody.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path)
        : handle_(CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~OtherProgram() { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

struct ReadOutcome {
    std::string bytes;
    std::optional<int> error;
};

ReadOutcome readAll(const QString& path) {
    ReadOutcome outcome;
    try {
        platform::readFileChunks(path, nullptr,
                                 [&](std::string_view chunk) { outcome.bytes.append(chunk); });
    } catch (const platform::FileError& e) {
        outcome.error = e.code();
    }
    return outcome;
}

DWORD attributesOf(const QString& path) {
    return GetFileAttributesW(native(path).c_str());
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

TEST(ReadFile, OnlyANonexistentFileOrFolderIsMissing) {
    TempHosts hosts;
    hosts.write("a\r\n");
    struct Case {
        const char* name;
        QString path;
        int code;
        bool missing;
    };
    const Case cases[] = {
        {"no file", hosts.dirPath() + QStringLiteral("/none"), ERROR_FILE_NOT_FOUND, true},
        {"no folder", hosts.dirPath() + QStringLiteral("/none/hosts"), ERROR_PATH_NOT_FOUND, true},
    };
    for (const Case& c : cases) {
        const ReadOutcome outcome = readAll(c.path);
        ASSERT_TRUE(outcome.error.has_value()) << c.name;
        EXPECT_EQ(*outcome.error, c.code) << c.name;
        EXPECT_EQ(platform::isMissingFileError(*outcome.error), c.missing) << c.name;
    }
}

// Treated as missing, a locked hosts file would be overwritten by the next save.
TEST(ReadFile, ALockedFileIsThereNotMissing) {
    TempHosts hosts;
    hosts.write("127.0.0.1 a\r\n");
    OtherProgram other(hosts.path());
    const ReadOutcome outcome = readAll(hosts.path());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(platform::isMissingFileError(*outcome.error));
    EXPECT_FALSE(platform::systemErrorText(*outcome.error).isEmpty());
}

// A read that fails must not pass for the end of the file: the save would cut it short. Wine
// does not enforce locked byte ranges on reads, so the failing read is the one Linux gives for
// the unmapped start of a process's memory, seen through Wine's Z: drive.
TEST(ReadFile, AReadErrorIsNoEndOfFile) {
    const ReadOutcome outcome = readAll(QStringLiteral("Z:/proc/self/mem"));
    ASSERT_TRUE(outcome.error.has_value()) << "read " << outcome.bytes.size() << " bytes";
    EXPECT_FALSE(platform::isMissingFileError(*outcome.error)) << *outcome.error;
}

TEST(ReadFile, ReadsEveryByte) {
    TempHosts hosts;
    std::string content;
    for (int i = 0; i < (3 << 20) + 17; ++i)
        content += static_cast<char>(i * 7);
    hosts.write(content);
    const ReadOutcome outcome = readAll(hosts.path());
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_TRUE(outcome.bytes == content);
}

TEST(SaveFile, CreatesAMissingFileAndLeavesNothingBeside) {
    TempHosts hosts;
    platform::replaceFileAtomically(hosts.path(), "a\r\n");
    EXPECT_EQ(hosts.read(), "a\r\n");
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

TEST(SaveFile, ReplacesTheContentAndClearsALeftoverOfAnInterruptedSave) {
    TempHosts hosts;
    hosts.write("old\r\n");
    TempHosts::writeFile(hosts.path() + QStringLiteral(".velmora-99-0"), "half");
    platform::replaceFileAtomically(hosts.path(), "new\r\n");
    EXPECT_EQ(hosts.read(), "new\r\n");
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

// Read-only, hidden and system: the attribute step clears them, and the save then succeeds.
TEST(SaveFile, ProtectedAttributesAreClearedToArchiveAlone) {
    TempHosts hosts;
    hosts.write("old\r\n");
    ASSERT_TRUE(SetFileAttributesW(native(hosts.path()).c_str(), FILE_ATTRIBUTE_READONLY |
                                                                     FILE_ATTRIBUTE_HIDDEN |
                                                                     FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(platform::setArchiveOnly(hosts.path()));
    EXPECT_EQ(attributesOf(hosts.path()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    platform::replaceFileAtomically(hosts.path(), "new\r\n");
    EXPECT_EQ(hosts.read(), "new\r\n");
}

TEST(SaveFile, AttributeStepOnAMissingFileFailsQuietly) {
    TempHosts hosts;
    EXPECT_FALSE(platform::setArchiveOnly(hosts.path()));
    EXPECT_FALSE(hosts.exists());
}

// Each fault keeps the system's own code, names the path, and leaves the old file whole with
// nothing beside it.
TEST(SaveFile, FaultsLeaveTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");
    const auto expectFailure = [&](const QString& path, std::initializer_list<DWORD> codes,
                                   const char* what) {
        const QStringList before = hosts.entries();
        try {
            platform::replaceFileAtomically(path, "new\r\n");
            ADD_FAILURE() << what << ": saved although it should fail";
        } catch (const platform::FileError& e) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<DWORD>(e.code())),
                      codes.end())
                << what << ": code " << e.code();
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(QDir::toNativeSeparators(path)))
                << e.what();
        }
        EXPECT_EQ(hosts.entries(), before) << what;
    };

    expectFailure(hosts.dirPath() + QStringLiteral("/none/hosts"), {ERROR_PATH_NOT_FOUND},
                  "missing folder");

    const QString folder = hosts.dirPath() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    expectFailure(folder, {ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS},
                  "a folder in the file's place");
    {
        OtherProgram other(hosts.path());
        expectFailure(
            hosts.path(),
            {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_UNABLE_TO_REMOVE_REPLACED},
            "locked file");
    }
    EXPECT_EQ(hosts.read(), "old content\r\n");
}

} // namespace
