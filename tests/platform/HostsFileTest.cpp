#include "HostsFile.h"
#include "HostsLines.h"

#include "AdminRights.h"
#include "FileSizeLimit.h"
#include "FileTestSupport.h"
#include "ImmutableFlag.h"
#include "TempHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

using namespace velmora;

namespace {

using files::FileKind;
using files::FileOutcome;
using files::FileState;
using files::FileStatus;

// Saves over whatever is there now, as a window that has just read it would.
FileOutcome saveOver(const QString& path, std::string_view bytes) {
    // The state is read right before the save, so it matches the disk. A test that needs a stale
    // state has to read it itself and call saveHostsFile directly.
    const FileState seen = readFile(path).outcome.state;
    return files::saveHostsFile(native(path), seen, bytesOf(bytes));
}

// Follows links, so a link gives its target's mode. The mask keeps the setuid, setgid and sticky
// bits beside the permissions and drops the file type. The struct starts zeroed, so a path that
// cannot be examined gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Tells a replaced file from one rewritten in place: a rename brings a new inode, a rewrite keeps
// the old one. Gives 0 for a path that cannot be examined.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

TEST(HostsFile, ReadsEveryByteAndSavesWhatItRead) {
    TempHosts hosts;
    EXPECT_EQ(readFile(hosts.path()).outcome.status, FileStatus::Missing);
    // A path whose parent folders do not exist either counts as missing, not as a failure.
    EXPECT_EQ(readFile(hosts.path() + QStringLiteral("/below/a/file")).outcome.status,
              FileStatus::Missing);

    // The length 3 is given because the string would otherwise end at the zero byte. Together that
    // makes 3 + 3145728 bytes.
    const std::string bytes = std::string("a\0b", 3) + std::string(3 << 20, 'x'); // several pieces
    hosts.write(bytes);
    const FileRead r = readFile(hosts.path());
    ASSERT_EQ(r.outcome.status, FileStatus::Done);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(r.bytes == bytes);
    EXPECT_TRUE(r.outcome.state.exists);
    EXPECT_EQ(r.outcome.state.inode, inodeOf(hosts.path()));
    EXPECT_EQ(r.outcome.state.content.size, bytes.size());

    const FileOutcome saved =
        files::saveHostsFile(native(hosts.path()), r.outcome.state, bytesOf("new\r\n"));
    ASSERT_EQ(saved.status, FileStatus::Done);
    EXPECT_EQ(hosts.read(), "new\r\n");
    // The state a save returns equals that of a fresh read, so it can serve as the expected state
    // of the next save without reading again.
    EXPECT_EQ(saved.state, readFile(hosts.path()).outcome.state)
        << "what it wrote is what it reads";
}

// Read straight into the caller's block, the way the window loads the file: another program
// that makes the file longer or shorter between its open and its read must give the block, and
// the digest of what was read, what the file then holds, no byte lost or left over. A big file
// is read on two threads, a piece each, a small one in order.
TEST(HostsFile, ReadIntoItsRoomAFileThatChangesLengthAsItIsRead) {
    struct Case {
        std::string name;
        std::string before, after;
    };
    std::vector<Case> cases;
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{9} << 20}) {
        // Pieces of several sizes, so that a byte read into the wrong place shows.
        std::string before;
        for (std::size_t i = 0; before.size() < size; ++i)
            before += "0.0.0.0 host" + std::to_string(i) + ".example\r\n";
        before += "last";
        const std::string of = " of " + std::to_string(before.size());
        cases.push_back({"a few bytes longer" + of, before, before + "\r\nmore"});
        cases.push_back(
            {"longer by more than a piece" + of, before, before + std::string(300 << 10, 'b')});
        cases.push_back({"shorter" + of, before, before.substr(0, 5000)});
        cases.push_back({"shorter by a byte" + of, before, before.substr(0, before.size() - 1)});
        cases.push_back({"emptied" + of, before, ""});
        cases.push_back({"as it was" + of, before, before});
    }
    for (const Case& c : cases) {
        const std::string& before = c.before;
        TempHosts hosts;
        hosts.write(before);
        core::ByteBlock block;
        std::vector<std::size_t> roomSizes; // one a read: a file changed meanwhile is read again
        const FileOutcome read = files::readHostsFileInto(
            native(hosts.path()),
            [&](std::size_t size) {
                roomSizes.push_back(size);
                block = core::ByteBlock(size);
                hosts.write(c.after); // in place: the file the read has open
                return block.room();
            },
            [&](std::string_view chunk) { block.append(chunk); });
        ASSERT_EQ(read.status, FileStatus::Done) << c.name;
        ASSERT_FALSE(roomSizes.empty());
        EXPECT_EQ(roomSizes.front(), before.size()) << c.name;
        EXPECT_LE(roomSizes.size(), 3u) << c.name;
        EXPECT_TRUE(block.view() == c.after) << c.name << ": " << block.size() << " bytes";
        EXPECT_EQ(read.state.content.size, c.after.size()) << c.name;
        files::DigestBuilder digest;
        digest.add(c.after);
        EXPECT_EQ(read.state.content, digest.result()) << c.name << ": the digest of what it read";
    }
}

// What the name holds once the new file has it is read back whole, in parts side by side: a
// byte changed in any part, or one more or one fewer at the end, and the save is not verified.
TEST(HostsFile, WhatTheNameHoldsAfterTheRenameIsReadBackWhole) {
    std::string content(20 << 20, 'n'); // several parts of the read-back
    for (std::size_t i = 0; i < content.size(); i += 97)
        content[i] = '\n';
    struct Case {
        const char* name;
        std::function<void(int fd)> change;
        FileStatus expected;
    };
    const auto byteAt = [](off_t at) {
        return [at](int fd) { ASSERT_EQ(pwrite(fd, "X", 1, at), 1); };
    };
    const auto size = static_cast<off_t>(content.size());
    const Case cases[] = {
        {"nothing", [](int) {}, FileStatus::Done},
        {"a byte of the first part", byteAt(100), FileStatus::NotVerified},
        {"a byte of the last part", byteAt(size - 5), FileStatus::NotVerified},
        {"a byte more", byteAt(size), FileStatus::NotVerified},
        {"a byte fewer", [&](int fd) { ASSERT_EQ(ftruncate(fd, size - 1), 0); },
         FileStatus::NotVerified},
    };
    for (const Case& c : cases) {
        TempHosts hosts;
        hosts.write("0.0.0.0 old.example\n");
        files::setSaveStepHook([&](std::string_view step) {
            if (step != "renamed")
                return;
            const int fd = open(QFile::encodeName(hosts.path()).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            c.change(fd);
            close(fd);
        });
        const FileOutcome out = saveOver(hosts.path(), content);
        files::setSaveStepHook({});
        EXPECT_EQ(out.status, c.expected) << c.name;
    }
}

TEST(HostsFile, CreatesAMissingFileReadableByAll) {
    TempHosts hosts;
    // The empty state says that no file was there when the caller looked, which is what lets the
    // save create one.
    EXPECT_EQ(files::saveHostsFile(native(hosts.path()), {}, bytesOf("a\r\n")).status,
              FileStatus::Done);
    EXPECT_EQ(hosts.read(), "a\r\n");
    EXPECT_EQ(modeOf(hosts.path()), 0644u);
}

TEST(HostsFile, KeepsPermissionsAndLeavesNothingBeside) {
    TempHosts hosts;
    hosts.write("old");
    // 0640 differs from the 0644 that a newly created file gets, so a mode that was not carried
    // over would show.
    chmod(QFile::encodeName(hosts.path()).constData(), 0640);
    ASSERT_EQ(saveOver(hosts.path(), "new\r\n").status, FileStatus::Done);
    EXPECT_EQ(hosts.read(), "new\r\n");
    EXPECT_EQ(modeOf(hosts.path()), 0640u);
    // The listing holds the hosts file alone, so no temporary file of the save has stayed beside
    // it.
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

TEST(HostsFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    TempHosts hosts;
    const QString target = hosts.dirPath() + QStringLiteral("/real-hosts");
    TempHosts::writeFile(target, "old\r\n");
    chmod(QFile::encodeName(target).constData(), 0444);
    // The link is relative, so the save has to resolve it against the folder the link is in, not
    // the process's working folder.
    ASSERT_EQ(symlink("real-hosts", QFile::encodeName(hosts.path()).constData()), 0);

    ASSERT_EQ(saveOver(hosts.path(), "new\r\n").status, FileStatus::Done);
    // A rename onto the link's own name would have turned it into a regular file and left the
    // target with its old content.
    EXPECT_TRUE(QFileInfo(hosts.path()).isSymLink());
    EXPECT_EQ(TempHosts::readFile(target), "new\r\n");
    EXPECT_EQ(modeOf(target), 0444u) << "read-only still, exactly as it was";
}

TEST(HostsFile, FailuresLeaveTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");
    const QStringList before = hosts.entries();

    // A parent that is a file.
    FileOutcome out =
        files::saveHostsFile(native(hosts.path() + QStringLiteral("/hosts")), {}, bytesOf("x"));
    EXPECT_EQ(out.status, FileStatus::Failed);
    EXPECT_EQ(out.error, ENOTDIR);
    EXPECT_EQ(out.failedPath, native(hosts.path() + QStringLiteral("/hosts")));

    // A file-size limit smaller than the new content; the process must survive it.
    {
        const FileSizeLimit limit(4);
        out = saveOver(hosts.path(), "much longer new content\r\n");
    }
    EXPECT_EQ(out.status, FileStatus::Failed);
    EXPECT_EQ(out.error, EFBIG);

    // A content that fails half-way.
    int pieces = 0;
    const auto failing = [&](std::string_view& chunk) -> bool {
        if (++pieces > 2)
            throw std::runtime_error("a line the encoding cannot hold");
        chunk = "new piece\r\n";
        return true;
    };
    EXPECT_THROW(
        files::saveHostsFile(native(hosts.path()), readFile(hosts.path()).outcome.state, failing),
        std::runtime_error);

    EXPECT_EQ(hosts.read(), "old content\r\n");
    EXPECT_EQ(hosts.entries(), before);
}

// Files beside the hosts file that look like a save's own, however old and whoever's, are not
// ours unless a journal of ours names them by their identity: they stay.
TEST(HostsFile, LeavesFilesItDidNotMakeAlone) {
    // The names start like a save's own files and the times are an hour back, so a clean-up going
    // by name or by age would remove them.
    TempHosts hosts;
    hosts.write("old");
    const QStringList others{QStringLiteral("hosts.velmora-Ab12Cd"),
                             QStringLiteral("hosts.velmora-backup"),
                             QStringLiteral("hosts.velmora-notours")};
    for (const QString& name : others) {
        const QString path = hosts.dirPath() + QLatin1Char('/') + name;
        TempHosts::writeFile(path, "an administrator's own");
        const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    // Two saves, so that the second also runs in a folder where a save has already finished.
    ASSERT_EQ(saveOver(hosts.path(), "new").status, FileStatus::Done);
    ASSERT_EQ(saveOver(hosts.path(), "newer").status, FileStatus::Done);
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")} + others);
}

// A device, a FIFO or a folder at the path is never opened for reading nor replaced.
TEST(HostsFile, OnlyARegularFileIsReadOrReplaced) {
    TempHosts hosts;
    const QString fifo = hosts.dirPath() + QStringLiteral("/fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = hosts.dirPath() + QStringLiteral("/folder");
    QDir().mkdir(folder);
    // The devices are named by absolute paths. The FIFO and the folder are relative to the link,
    // which lies in the same folder as they do.
    const struct {
        QString target;
        FileKind kind;
    } cases[] = {
        {QStringLiteral("/dev/null"), FileKind::CharacterDevice},
        {QStringLiteral("/dev/zero"), FileKind::CharacterDevice},
        {QStringLiteral("fifo"), FileKind::Fifo},
        {QStringLiteral("folder"), FileKind::Directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Removes the link of the round before, not its target. symlink fails when the name is
        // already taken.
        QFile::remove(hosts.path());
        ASSERT_EQ(symlink(QFile::encodeName(c.target).constData(),
                          QFile::encodeName(hosts.path()).constData()),
                  0);
        // The kind must be known before an ordinary open: opening a FIFO without a writer blocks,
        // and /dev/zero never comes to an end.
        const FileRead r = readFile(hosts.path());
        EXPECT_EQ(r.outcome.status, FileStatus::NotRegular);
        EXPECT_EQ(r.outcome.kind, c.kind);
        EXPECT_TRUE(r.bytes.empty());

        // The state passed says that no file was there, yet the answer is NotRegular and not
        // Changed, so the kind is judged before the state is compared.
        const FileOutcome saved = files::saveHostsFile(native(hosts.path()), {}, bytesOf("x"));
        EXPECT_EQ(saved.status, FileStatus::NotRegular);
        EXPECT_EQ(saved.kind, c.kind);
        struct stat st {};
        // stat follows the link, so this looks at the device, FIFO or folder itself and not at the
        // link.
        ASSERT_EQ(stat(QFile::encodeName(hosts.path()).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "still what it was";
    }
}

// A link is followed only through folders that no one else can change: otherwise another user
// could point the save at any file.
TEST(HostsFile, LinksThroughFoldersOthersCanChangeAreRefused) {
    // Folders others can change: writable by all, by a group, or another user's own.
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner; // 0: this process's user
    } folders[] = {{"writable by all", 01777, 0},
                   {"writable by its group", 0775, 0},
                   {"another user's", 0755, 1234}};
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        TempHosts hosts;
        const QString shared = hosts.dirPath() + QStringLiteral("/shared");
        QDir().mkdir(shared);
        chmod(QFile::encodeName(shared).constData(), f.mode);
        if (f.owner != 0 && chown(QFile::encodeName(shared).constData(), f.owner, f.owner) != 0)
            continue; // only the administrator gives a folder to another user
        const QString precious = hosts.dirPath() + QStringLiteral("/precious");
        TempHosts::writeFile(precious, "root only\n");
        TempHosts::writeFile(shared + QStringLiteral("/hosts"), "0.0.0.0 a\n");

        const struct {
            const char* name;
            QString link;       // the hosts path, a link ...
            QString linkTarget; // ... to this
            QString unsafeLink, unsafeFolder;
        } cases[] = {
            {"a link in such a folder", shared + QStringLiteral("/hosts-link"), precious,
             shared + QStringLiteral("/hosts-link"), shared},
            {"a link into such a folder", hosts.path(), QStringLiteral("shared/hosts"),
             hosts.path(), shared},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            QFile::remove(c.link);
            ASSERT_EQ(symlink(QFile::encodeName(c.linkTarget).constData(),
                              QFile::encodeName(c.link).constData()),
                      0);
            for (const FileOutcome& out :
                 {readFile(c.link).outcome,
                  files::saveHostsFile(native(c.link), {}, bytesOf("0.0.0.0 evil\n"))}) {
                EXPECT_EQ(out.status, FileStatus::UnsafePath);
                EXPECT_EQ(out.link, native(c.unsafeLink));
                EXPECT_EQ(out.folder, native(c.unsafeFolder));
            }
        }
        EXPECT_EQ(TempHosts::readFile(precious), "root only\n");
        EXPECT_EQ(TempHosts::readFile(shared + QStringLiteral("/hosts")), "0.0.0.0 a\n");
    }
}

// Whatever another program did since the file was read, the save writes nothing.
TEST(HostsFile, AChangeByAnotherProgramIsNeverOverwritten) {
    TempHosts hosts;
    const QString other = hosts.dirPath() + QStringLiteral("/other");
    // Each case names what another program does between the read and the save, and what must be on
    // disk afterwards, which is that program's work and not the window's.
    const struct {
        const char* name;
        bool existsAtRead;
        std::function<void()> change;
        std::string after; // "" for no file
    } cases[] = {
        {"rewritten in place", true, [&] { hosts.write("0.0.0.0 theirs\n"); }, "0.0.0.0 theirs\n"},
        {"same size, other content", true, [&] { hosts.write("0.0.0.0 THEIRS\n"); },
         "0.0.0.0 THEIRS\n"},
        {"replaced by rename", true,
         [&] {
             // The content is the same as the one that was read. The new file was made while the
             // old one still existed, so it has another inode, and that alone must make the save
             // answer Changed.
             TempHosts::writeFile(other, "0.0.0.0 ours\n");
             QFile::remove(hosts.path());
             QFile::rename(other, hosts.path());
         },
         "0.0.0.0 ours\n"},
        {"removed", true, [&] { QFile::remove(hosts.path()); }, ""},
        {"created", false, [&] { hosts.write("0.0.0.0 new\n"); }, "0.0.0.0 new\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(hosts.path());
        if (c.existsAtRead)
            hosts.write("0.0.0.0 ours\n");
        // Taken before the change runs. saveOver would read again afterwards and so accept the
        // other program's work as the expected state.
        const FileState seen = readFile(hosts.path()).outcome.state;
        c.change();
        const FileOutcome out =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("0.0.0.0 window\n"));
        EXPECT_EQ(out.status, FileStatus::Changed);
        EXPECT_EQ(hosts.exists() ? hosts.read() : "", c.after);
        // With the file removed the folder must be empty; otherwise it holds the hosts file alone.
        EXPECT_EQ(hosts.entries().size(), c.after.empty() ? 0 : 1) << "nothing left beside";
    }
}

// Nor what another program does while the save is under way: while the new content is written
// (the check before the rename sees it), or once that check is over (the rename itself must).
TEST(HostsFile, AChangeByAnotherProgramDuringTheSaveIsNeverOverwritten) {
    TempHosts hosts;
    const QString other = hosts.dirPath() + QStringLiteral("/other");
    const auto replaceByRename = [&] {
        TempHosts::writeFile(other, "0.0.0.0 ours\n"); // the same bytes, another file
        ASSERT_EQ(rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(hosts.path()).constData()),
                  0);
    };
    const struct {
        const char* name;
        bool existsAtRead;
        const char* step; // the change comes at this step; nullptr: while the content is written
        std::function<void()> change;
        std::string after;
    } cases[] = {
        {"created while it writes", false, nullptr, [&] { hosts.write("0.0.0.0 new\n"); },
         "0.0.0.0 new\n"},
        {"created after the check", false, "named", [&] { hosts.write("0.0.0.0 new\n"); },
         "0.0.0.0 new\n"},
        {"replaced by rename, the same bytes, while it writes", true, nullptr, replaceByRename,
         "0.0.0.0 ours\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(hosts.path());
        if (c.existsAtRead)
            hosts.write("0.0.0.0 ours\n");
        const FileState seen = readFile(hosts.path()).outcome.state;
        bool changed = false;
        const auto changeOnce = [&] {
            if (!std::exchange(changed, true))
                c.change();
        };
        if (c.step)
            files::setSaveStepHook([&](std::string_view step) {
                if (step == c.step)
                    changeOnce();
            });
        const std::string content = "0.0.0.0 window\n";
        bool given = false;
        const FileOutcome out =
            files::saveHostsFile(native(hosts.path()), seen, [&](std::string_view& chunk) {
                if (!c.step)
                    changeOnce();
                chunk = std::exchange(given, true) ? std::string_view() : content;
                return !chunk.empty();
            });
        files::setSaveStepHook({});
        EXPECT_TRUE(changed);
        EXPECT_EQ(out.status, FileStatus::Changed);
        EXPECT_EQ(hosts.read(), c.after);
        EXPECT_EQ(hosts.entries().size(), 1) << "nothing left beside";
    }
}

// Labels and ACLs must stay, or confined services could no longer read the file. And only what
// the file had: the new file is made in the folder, whose default ACL would otherwise give the
// hosts file an access list it never had (another user allowed to write it, say).
TEST(HostsFile, ExtendedAttributesAndAnAclAreKept) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    struct Acl {
        std::uint32_t version;
        Entry entries[5];
    };
    // user::rw-, user 1234:r--, group::r--, mask::r--, other::r--
    const Acl own{
        2, {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 4, ~0u}}};
    // The same with user 1234:rw-, as the folder's default for files made in it.
    const Acl folders{
        2, {{0x01, 6, ~0u}, {0x02, 6, 1234}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}}};
    for (const bool ofTheFile : {true, false}) {
        SCOPED_TRACE(ofTheFile ? "an ACL of the file's own" : "a default ACL of the folder's");
        TempHosts hosts;
        hosts.write("old\n");
        const std::string path = native(hosts.path());
        if (setxattr(path.c_str(), "user.origin", "vpn", 3, 0) != 0)
            GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
        const bool withAcl =
            ofTheFile ? setxattr(path.c_str(), "system.posix_acl_access", &own, sizeof own, 0) == 0
                      : setxattr(QFile::encodeName(hosts.dirPath()).constData(),
                                 "system.posix_acl_default", &folders, sizeof folders, 0) == 0;

        ASSERT_EQ(saveOver(hosts.path(), "new\r\n").status, FileStatus::Done);
        EXPECT_EQ(hosts.read(), "new\r\n");
        char value[64] = {};
        EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_STREQ(value, "vpn");
        if (withAcl && ofTheFile) {
            Acl kept;
            EXPECT_EQ(getxattr(path.c_str(), "system.posix_acl_access", &kept, sizeof kept),
                      static_cast<ssize_t>(sizeof own));
            EXPECT_EQ(std::memcmp(&kept, &own, sizeof own), 0);
        }
        if (withAcl && !ofTheFile) {
            EXPECT_LT(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0)
                << "the file has an access list it never had";
        }
    }
}

// An attribute the new file cannot be given (a security one, to a process without
// CAP_SYS_ADMIN) fails the save and names it: saved without it, the file would quietly lose a
// label its readers need. The old file stays as it was, the attribute with it.
TEST(HostsFile, AnAttributeTheNewFileCannotTakeFailsTheSave) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator can set a security attribute";
    TempHosts hosts;
    hosts.write("old\n");
    const std::string path = native(hosts.path());
    if (setxattr(path.c_str(), "security.velmora", "x", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no security attributes: " << std::strerror(errno);
    FileOutcome out;
    {
        const WithoutAdminRights withoutSysAdmin({CAP_SYS_ADMIN});
        ASSERT_TRUE(withoutSysAdmin.active());
        out = saveOver(hosts.path(), "new\r\n");
    }
    EXPECT_EQ(out.status, FileStatus::Failed);
    EXPECT_EQ(out.error, EPERM) << files::errorText(out.error);
    EXPECT_EQ(out.attribute, "security.velmora");
    EXPECT_EQ(hosts.read(), "old\n");
    char value[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "security.velmora", value, sizeof value), 1);
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

// Where a rename would break the file's identity, it is rewritten in place.
TEST(HostsFile, AHardLinkedFileIsRewrittenInPlace) {
    // After a rename, hosts would be a new file and other-name would still hold the old content.
    // Only writing into the shared inode keeps both names one file.
    TempHosts hosts;
    hosts.write("old\n");
    const QString other = hosts.dirPath() + QStringLiteral("/other-name");
    ASSERT_EQ(
        link(QFile::encodeName(hosts.path()).constData(), QFile::encodeName(other).constData()), 0);
    const ino_t inode = inodeOf(hosts.path());
    ASSERT_EQ(saveOver(hosts.path(), "new\r\n").status, FileStatus::Done);
    EXPECT_EQ(inodeOf(hosts.path()), inode);
    EXPECT_EQ(TempHosts::readFile(other), "new\r\n");
    EXPECT_EQ(hosts.entries(), (QStringList{QStringLiteral("hosts"), QStringLiteral("other-name")}))
        << "the safety copy is gone";
}

// A folder that takes no new file, with the file itself writable: immutable for the
// administrator, read-only for a user.
TEST(HostsFile, AFolderThatTakesNoNewFileIsSavedInPlace) {
    for (const bool immutable : {true, false}) {
        SCOPED_TRACE(immutable ? "immutable" : "read-only");
        TempHosts hosts;
        const QString folder = hosts.dirPath() + QStringLiteral("/etc");
        QDir().mkdir(folder);
        const QString path = folder + QStringLiteral("/hosts");
        TempHosts::writeFile(path, "old\n");
        // Read before the folder is locked and before any rights are given up, so that only the
        // save runs under the restriction.
        const FileState seen = readFile(path).outcome.state;
        // Optional, so that rights are dropped in the read-only round alone and can be taken back
        // before the clean-up.
        std::optional<WithoutAdminRights> user;
        if (immutable) {
            if (geteuid() != 0 || !setImmutable(folder, true))
                continue; // only the administrator can set the flag
        } else {
            // Permission bits do not hold back the administrator, who could still create files in
            // a folder of mode 0555. Rights are therefore dropped first, and the round is left out
            // where that does not work. An ordinary user goes on as is.
            chmod(QFile::encodeName(folder).constData(), 0555);
            if (geteuid() == 0 && !user.emplace().active())
                continue;
        }
        const FileOutcome out =
            files::saveHostsFile(native(path), seen, bytesOf(std::string_view("new\r\n")));
        // The order matters: the rights have to be back before the immutable flag can be cleared,
        // and the flag has to be gone before the mode can be changed.
        user.reset();
        setImmutable(folder, false);
        chmod(QFile::encodeName(folder).constData(), 0755);
        // Checked only after the folder is unlocked. ASSERT leaves the test at once and would
        // otherwise leave behind an immutable folder that cannot be removed.
        ASSERT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
        EXPECT_EQ(TempHosts::readFile(path), "new\r\n");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("hosts")});
    }
}

// A write fault half-way through an in-place copy: the old content goes back from the journal.
// Where even that fails, or what was put back is not the old content, the journal stays for the
// next read to put it back, and the torn file is never taken for whole.
TEST(HostsFile, AFaultDuringAnInPlaceWriteRestoresTheOldContent) {
    const std::string old(2 << 20, 'o'); // pieces of the copy and of the undo, to fault between
    const std::string content(3 << 20, 'n');
    enum class Fault { SizeLimit, Immutable };
    const struct {
        const char* name;
        Fault fault; // the size limit stops the copy, not the shorter undo; the flag stops both
        bool undoChanged;
        int error;
        bool journalKept;
    } cases[] = {
        {"the undo succeeds", Fault::SizeLimit, false, EFBIG, false},
        {"what the undo put back is changed", Fault::SizeLimit, true, EFBIG, true},
        {"the undo fails too", Fault::Immutable, false, EPERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHosts hosts;
        hosts.write(old);
        const QString other = hosts.dirPath() + QStringLiteral("/other-name");
        ASSERT_EQ(
            link(QFile::encodeName(hosts.path()).constData(), QFile::encodeName(other).constData()),
            0);
        bool faulted = false;
        FileOutcome out;
        {
            std::optional<FileSizeLimit> limit;
            files::setSaveStepHook([&](std::string_view step) {
                // Once the new content and the journal are written, the file may grow no more.
                if (step == "journal written" && c.fault == Fault::SizeLimit) {
                    limit.emplace(old.size() + (512 << 10));
                    faulted = true;
                }
                // ext4 refuses writes to an immutable file even through descriptors open already.
                if (step == "copying" && c.fault == Fault::Immutable)
                    faulted = setImmutable(hosts.path(), true);
                // Another program changes a byte just put back, to the new content's: one the
                // next read still knows, so it can put the old content back whole.
                if (step == "putting back" && c.undoChanged) {
                    const int fd = open(QFile::encodeName(other).constData(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(pwrite(fd, "n", 1, 100), 1);
                    close(fd);
                }
            });
            out = saveOver(hosts.path(), content);
            files::setSaveStepHook({});
        }
        setImmutable(hosts.path(), false);
        if (!faulted)
            continue; // only the administrator can set the flag
        if (c.fault == Fault::Immutable && out.status == FileStatus::Done)
            continue; // a file system that lets an open descriptor write an immutable file
        EXPECT_EQ(out.status, FileStatus::Failed);
        EXPECT_EQ(out.error, c.error) << files::errorText(out.error);
        EXPECT_TRUE(out.safetyCopy.empty());
        EXPECT_EQ(out.recordKept.empty(), !c.journalKept);
        if (c.journalKept) {
            EXPECT_TRUE(QFile::exists(QString::fromStdString(out.recordKept)))
                << "the journal of the old content is gone";
            const FileRead next = readFile(hosts.path());
            ASSERT_EQ(next.outcome.status, FileStatus::Done)
                << files::errorText(next.outcome.error);
            EXPECT_TRUE(next.outcome.restored) << "the torn file taken for whole";
        }
        EXPECT_TRUE(TempHosts::readFile(other) == old);
        EXPECT_EQ(hosts.entries(),
                  (QStringList{QStringLiteral("hosts"), QStringLiteral("other-name")}));
        EXPECT_TRUE(QDir(QString::fromStdString(files::journalFolder())).isEmpty());
    }
}

// Another program that writes into the file while it is rewritten in place (a scanner, an
// editor): the copy is read back, found not to be what was written, and the old content put back.
TEST(HostsFile, AnInPlaceWriteChangedBehindTheCopyIsReportedAndTheOldContentPutBack) {
    TempHosts hosts;
    const std::string old(3 << 20, 'o');
    hosts.write(old);
    const QString other = hosts.dirPath() + QStringLiteral("/other-name");
    ASSERT_EQ(
        link(QFile::encodeName(hosts.path()).constData(), QFile::encodeName(other).constData()), 0);
    files::setSaveStepHook([&](std::string_view step) {
        if (step == "copying") { // the first piece is in place: another program writes over it
            QFile file(hosts.path());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write("theirs");
        }
    });
    const FileOutcome out = saveOver(hosts.path(), std::string(2 << 20, 'n'));
    files::setSaveStepHook({});
    EXPECT_EQ(out.status, FileStatus::NotVerified);
    EXPECT_TRUE(TempHosts::readFile(other) == old);
    EXPECT_TRUE(QDir(QString::fromStdString(files::journalFolder())).isEmpty());
}

// Owner, group and mode stay exactly as they were, whatever a new file in the folder would get
// (a setgid folder gives its own group), rewritten in place or replaced.
TEST(HostsFile, OwnerGroupAndModeStayExactly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator can give files to others";
    const struct {
        const char* name;
        mode_t folderMode;
        gid_t folderGroup;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool linked;
    } cases[] = {
        {"a setgid folder of another group", 02775, 100, 0, 0, 0664, false},
        {"the same, rewritten in place", 02775, 100, 0, 0, 0664, true},
        {"read-only for all", 0755, 0, 0, 0, 0444, false},
        {"with the set-group-ID and sticky bits", 0755, 0, 0, 0, 03644, false},
        {"another owner and group", 0755, 0, 65534, 100, 0640, false},
        {"another owner, in place", 0755, 0, 65534, 100, 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHosts hosts;
        const QString folder = hosts.dirPath() + QStringLiteral("/etc");
        QDir().mkdir(folder);
        const QByteArray folderPath = QFile::encodeName(folder);
        ASSERT_EQ(chown(folderPath.constData(), 0, c.folderGroup), 0);
        ASSERT_EQ(chmod(folderPath.constData(), c.folderMode), 0);
        const QString path = folder + QStringLiteral("/hosts");
        TempHosts::writeFile(path, "old\n");
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(chown(native.constData(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        if (c.linked) {
            ASSERT_EQ(link(native.constData(), (folderPath + "/other-name").constData()), 0);
        }

        ASSERT_EQ(saveOver(path, "new\r\n").status, FileStatus::Done);
        struct stat st {};
        ASSERT_EQ(stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(TempHosts::readFile(path), "new\r\n");
    }
}

// The immutable and append-only flags, and a read-only mode, are lifted only for the moment of
// a write, once the request has been checked, and are there again afterwards: on the new file
// when it was saved, on the old one when it was not.
TEST(HostsFile, WhatProtectsTheFileIsLiftedOnlyToWriteAndPutBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator can set these flags";
    // RenameRefused: the folder made immutable once the flag is lifted, so the rename fails.
    // RecordRefused: the journal folder made immutable before the flag is lifted, so the record
    // that it is lifted cannot be written (a full disk, say), and it must not be lifted at all.
    enum class Save { Done, Refused, InPlace, Cut, RenameRefused, RecordRefused };
    const QString journalFolder = QString::fromStdString(files::journalFolder());
    for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        for (const Save save : {Save::Done, Save::Refused, Save::InPlace, Save::Cut,
                                Save::RenameRefused, Save::RecordRefused}) {
            SCOPED_TRACE((flag == FS_IMMUTABLE_FL ? std::string("immutable, ")
                                                  : std::string("append-only, ")) +
                         "case " + std::to_string(static_cast<int>(save)));
            TempHosts hosts;
            hosts.write("old\n");
            const QByteArray native = QFile::encodeName(hosts.path());
            chmod(native.constData(), 0444);
            if (save == Save::InPlace) {
                ASSERT_EQ(
                    link(native.constData(),
                         QFile::encodeName(hosts.dirPath() + QStringLiteral("/other")).constData()),
                    0);
            }
            FileState seen = readFile(hosts.path()).outcome.state;
            if (!setFileFlag(hosts.path(), flag, true))
                GTEST_SKIP() << "this file system has no such flag";
            bool flagWhileSourced = true;
            int pieces = 0;
            const files::ChunkSource source = [&](std::string_view& chunk) {
                flagWhileSourced = flagWhileSourced && (fileFlags(hosts.path()) & flag) != 0;
                if (++pieces == 2 && save == Save::Cut)
                    throw std::runtime_error("a request cut off");
                chunk = pieces == 1 ? "new\r\n" : "";
                return !chunk.empty();
            };
            if (save == Save::Refused)
                seen.content.hash ^= 1; // not what is on disk: the request fails its check
            if (save == Save::RenameRefused)
                files::setSaveStepHook([&](std::string_view step) {
                    if (step == "lifted")
                        setImmutable(hosts.dirPath(), true);
                });
            if (save == Save::RecordRefused)
                files::setSaveStepHook([&](std::string_view step) {
                    if (step == "named")
                        setImmutable(journalFolder, true);
                });
            FileOutcome out;
            if (save == Save::Cut) {
                EXPECT_THROW(files::saveHostsFile(hosts.path().toStdString(), seen, source),
                             std::runtime_error);
            } else {
                out = files::saveHostsFile(hosts.path().toStdString(), seen, source);
            }
            files::setSaveStepHook({});
            setImmutable(hosts.dirPath(), false);
            setImmutable(journalFolder, false);
            const bool saved = save == Save::Done || save == Save::InPlace;
            if (save == Save::RenameRefused || save == Save::RecordRefused) {
                EXPECT_EQ(out.status, FileStatus::Failed);
            }
            if (saved) {
                EXPECT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
            }
            const int flags = fileFlags(hosts.path());
            setFileFlag(hosts.path(), flag, false);
            EXPECT_TRUE(flagWhileSourced) << "lifted before the request was whole";
            EXPECT_NE(flags & flag, 0) << "not put back";
            EXPECT_EQ(modeOf(hosts.path()), 0444u);
            EXPECT_EQ(hosts.read(), saved ? "new\r\n" : "old\n");
            if (save == Save::RecordRefused)
                readFile(hosts.path()); // sees to the record the save could not remove
            EXPECT_TRUE(QDir(journalFolder).isEmpty());
        }
    }
}

// The old content never waits in the temporary folder, where nothing cleared it away.
TEST(HostsFile, NothingIsLeftInTheTemporaryFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator can make a folder immutable";
    // Listed before and after the saves and compared, instead of expected to be empty, since files
    // from elsewhere may already match the pattern.
    const auto ours = [] {
        return QDir(QStringLiteral(P_tmpdir))
            .entryList({QStringLiteral("velmora-hosts-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::CaseSensitive);
    };
    const QStringList before = ours();
    TempHosts hosts;
    const QString folder = hosts.dirPath() + QStringLiteral("/etc");
    QDir().mkdir(folder);
    const QString path = folder + QStringLiteral("/hosts");
    TempHosts::writeFile(path, "old\n");
    // No file can be created in an immutable folder, so each save below has to rewrite in place
    // and keep its safety copy somewhere else.
    ASSERT_TRUE(setImmutable(folder, true));
    // Three saves in a row, each with a freshly read state, so that anything one of them leaves
    // behind adds up.
    for (const char* content : {"a\n", "b\n", "c\n"})
        EXPECT_EQ(saveOver(path, content).status, FileStatus::Done);
    // Cleared before the checks, so that the temporary folder can be removed whatever they find.
    setImmutable(folder, false);
    EXPECT_EQ(TempHosts::readFile(path), "c\n");
    EXPECT_EQ(ours(), before);
    // The journal folder, where an in-place save does its bookkeeping, has to be empty again too.
    EXPECT_TRUE(QDir(QString::fromStdString(files::journalFolder())).isEmpty());
}

// Containers bind-mount a file over the hosts file; it cannot be renamed over.
TEST(HostsFile, ABindMountedFileIsSavedInPlace) {
    TempHosts hosts;
    hosts.write("inside\n");
    const QString outside = hosts.dirPath() + QStringLiteral("/outside");
    TempHosts::writeFile(outside, "outside\n");
    // From here on the hosts path shows the content of outside. A rename onto a mount point fails
    // with EBUSY, so only writing into the mounted file can work.
    if (mount(QFile::encodeName(outside).constData(), QFile::encodeName(hosts.path()).constData(),
              nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs the administrator)";
    const FileOutcome out = saveOver(hosts.path(), "new\r\n");
    EXPECT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
    EXPECT_EQ(hosts.read(), "new\r\n");
    // Taking the mount away uncovers the original hosts file. It must still say inside, since the
    // save went to the mounted file only.
    umount2(QFile::encodeName(hosts.path()).constData(), MNT_DETACH);
    EXPECT_EQ(TempHosts::readFile(outside), "new\r\n") << "written through the mount";
    EXPECT_EQ(hosts.read(), "inside\n");
}

} // namespace

namespace {

TEST(ContentDigest, SameForAnyPiecesDifferentForAnyChange) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "0.0.0.0 host" + std::to_string(i) + "\r\n";
    files::DigestBuilder whole;
    whole.add(bytes);
    // Pieces of 1, 3, 7, 8, 9 and 4096 bytes put the borders at ever different places. The content
    // has 16890 bytes, so 4096 gives four full pieces and a last one of 506.
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 4096u}) {
        files::DigestBuilder pieces;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            pieces.add(std::string_view(bytes).substr(at, piece));
        // result is asked of the same builder again and again, so it must not alter what has been
        // added.
        EXPECT_EQ(pieces.result(), whole.result()) << piece;
    }
    const auto digestOf = [](std::string_view b) {
        files::DigestBuilder d;
        d.add(b);
        return d.result();
    };
    std::string changed = bytes;
    // A single bit in the middle changes. The checks after it take one byte off the end, add a
    // zero byte, and tell no bytes from one zero byte.
    changed[5000] ^= 1;
    EXPECT_NE(digestOf(changed), whole.result());
    EXPECT_NE(digestOf(bytes.substr(0, bytes.size() - 1)), whole.result());
    EXPECT_NE(digestOf(bytes + '\0'), whole.result());
    EXPECT_NE(digestOf(""), digestOf(std::string(1, '\0')));
    // XXH3's own value for no bytes: the window and the save helper agree on one function.
    EXPECT_EQ(digestOf("").hash, 0x2D06800538D394C2ULL);

    // The save and a later read both compute the digest on their own way through the file, and
    // both have to arrive at the value built here in memory. Otherwise every save after a read
    // would look like a change by another program.
    TempHosts hosts;
    const FileOutcome saved = files::saveHostsFile(native(hosts.path()), {}, bytesOf(bytes));
    EXPECT_EQ(saved.state.content, whole.result());
    EXPECT_EQ(readFile(hosts.path()).outcome.state.content, whole.result());
}

} // namespace
