/*
 * Saves content over files in temporary folders through platform::replaceFileAtomically, then
 * looks at what is left on disk: the bytes, the permission bits and the names in the folder.
 * Failed saves go through expectFailure, which compares the folder's entries before and after,
 * while the tests read the old content back themselves. The last two tests cover reading in chunks
 * and the digest, which must agree between the bytes in memory, the save's return value and the
 * file read back.
 */
#include "FileIo.h"
#include "FileAttributes.h"

#include "FileSizeLimit.h"
#include "TempHosts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows symbolic links, since it calls stat and not lstat. Where stat fails, the zeroed struct
// gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Expects replaceFileAtomically to fail naming the path and the reason, leaving the folder as
// it was.
void expectFailure(const TempHosts& hosts, const QString& path, std::string_view bytes,
                   const char* reason) {
    // Taken before the attempt, so a temporary file left behind shows up as an extra entry. File
    // contents are not compared here.
    const QStringList before = hosts.entries();
    try {
        platform::replaceFileAtomically(path, bytes);
        ADD_FAILURE() << "saved although it should fail";
    } catch (const platform::FileError& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.contains(path)) << e.what();
        EXPECT_TRUE(message.contains(QLatin1String(reason))) << e.what();
    }
    EXPECT_EQ(hosts.entries(), before);
}

TEST(ReplaceFile, CreatesAMissingFileReadableByAll) {
    TempHosts hosts;
    platform::replaceFileAtomically(hosts.path(), "a\r\n");
    EXPECT_EQ(hosts.read(), "a\r\n");
    EXPECT_EQ(modeOf(hosts.path()), 0644u);
}

TEST(ReplaceFile, KeepsPermissionsAndLeavesNothingBeside) {
    TempHosts hosts;
    hosts.write("old");
    // 0640 differs from the 0644 a new file gets, so a save that dropped the old permissions would
    // show.
    chmod(QFile::encodeName(hosts.path()).constData(), 0640);
    platform::replaceFileAtomically(hosts.path(), "new\r\n");
    EXPECT_EQ(hosts.read(), "new\r\n");
    EXPECT_EQ(modeOf(hosts.path()), 0640u);
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

TEST(ReplaceFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    TempHosts hosts;
    const QString target = hosts.dirPath() + QStringLiteral("/real-hosts");
    TempHosts::writeFile(target, "old\r\n");
    chmod(QFile::encodeName(target).constData(), 0444);
    // The relative target resolves from the link's own folder, so it reaches real-hosts inside the
    // temporary folder.
    ASSERT_EQ(symlink("real-hosts", QFile::encodeName(hosts.path()).constData()), 0);

    EXPECT_TRUE(platform::setArchiveOnly(hosts.path()));
    platform::replaceFileAtomically(hosts.path(), "new\r\n");

    EXPECT_TRUE(QFileInfo(hosts.path()).isSymLink());
    EXPECT_EQ(TempHosts::readFile(target), "new\r\n");
    // 0444 with the owner's write bit 0200 added is 0644; the read bits for group and others stay.
    EXPECT_EQ(modeOf(target), 0644u) << "writable by its owner, otherwise as it was";
}

TEST(ReplaceFile, FailuresLeaveTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");

    // A parent that is a file.
    expectFailure(hosts, hosts.path() + QStringLiteral("/hosts"), "x", "Not a directory");

    // A target that cannot be replaced: a folder stands where the file should be.
    const QString folder = hosts.dirPath() + QStringLiteral("/folder");
    // Made before expectFailure lists the folder, so it counts as one of the entries that must
    // remain.
    QDir().mkdir(folder);
    expectFailure(hosts, folder, "x", "Is a directory");

    // A file-size limit smaller than the new content; the process must survive it.
    {
        // The content is 25 bytes against a limit of 4. Passing the limit raises SIGXFSZ, which
        // ends a process by default; only with that signal ignored or handled does the write fail
        // with an error to report.
        const FileSizeLimit limit(4);
        expectFailure(hosts, hosts.path(), "much longer new content\r\n", "File too large");
    }

    EXPECT_EQ(hosts.read(), "old content\r\n");
}

TEST(ReplaceFile, AContentThatFailsHalfWayLeavesTheOldFileWhole) {
    TempHosts hosts;
    hosts.write("old content\r\n");
    int pieces = 0;
    // Hands over two pieces of 11 bytes and throws on the third call, so the save is abandoned
    // with content already supplied.
    const auto failing = [&](std::string& chunk) -> bool {
        if (++pieces > 2)
            throw std::runtime_error("a line the encoding cannot hold");
        chunk = "new piece\r\n";
        return true;
    };
    EXPECT_THROW(platform::replaceFileAtomically(hosts.path(), failing), std::runtime_error);
    EXPECT_EQ(hosts.read(), "old content\r\n");
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

TEST(ReplaceFile, ClearsWhatAKilledSaveLeftBehind) {
    TempHosts hosts;
    hosts.write("old");
    // Ab12Cd has six characters, as mkstemp fills in, and notours has seven: a cleanup that
    // matched the prefix alone would delete both.
    TempHosts::writeFile(hosts.path() + QStringLiteral(".velmora-Ab12Cd"), "half");
    TempHosts::writeFile(hosts.dirPath() + QStringLiteral("/hosts.velmora-notours"), "keep");
    platform::replaceFileAtomically(hosts.path(), "new");
    EXPECT_EQ(hosts.entries(),
              (QStringList{QStringLiteral("hosts"), QStringLiteral("hosts.velmora-notours")}));
}

TEST(ReadFileChunks, GivesTheSizeThenEveryByteOrTheErrorNumber) {
    TempHosts hosts;
    const auto read = [&] {
        std::size_t size = 0;
        std::string data;
        platform::readFileChunks(
            hosts.path(), [&](std::size_t s) { size = s; },
            [&](std::string_view chunk) { data.append(chunk); });
        EXPECT_EQ(size, data.size());
        return data;
    };
    try {
        read();
        ADD_FAILURE();
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    // The explicit length 3 keeps the zero byte, which would otherwise end the string after "a".
    const std::string bytes = std::string("a\0b", 3) + std::string(3 << 20, 'x'); // several pieces
    hosts.write(bytes);
    EXPECT_TRUE(read() == bytes);
}

} // namespace

namespace {

TEST(ContentDigest, SameForAnyPiecesDifferentForAnyChange) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "0.0.0.0 host" + std::to_string(i) + "\r\n";
    platform::DigestBuilder whole;
    whole.add(bytes);
    // The text is 16890 bytes, so pieces of 4096 give four full ones and a last one of 506, which
    // substr cuts to what remains.
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 4096u}) {
        platform::DigestBuilder pieces;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            pieces.add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(pieces.result(), whole.result()) << piece;
    }
    const auto digestOf = [](std::string_view b) {
        platform::DigestBuilder d;
        d.add(b);
        return d.result();
    };
    std::string changed = bytes;
    changed[5000] ^= 1;
    EXPECT_NE(digestOf(changed), whole.result());
    EXPECT_NE(digestOf(bytes.substr(0, bytes.size() - 1)), whole.result());
    EXPECT_NE(digestOf(bytes + '\0'), whole.result());
    // A zero byte must count as content, not pass for padding or for nothing.
    EXPECT_NE(digestOf(""), digestOf(std::string(1, '\0')));
    // XXH3's own value for no bytes: the window and the save helper agree on one function.
    EXPECT_EQ(digestOf("").hash, 0x2D06800538D394C2ULL);

    TempHosts hosts;
    EXPECT_EQ(platform::replaceFileAtomically(hosts.path(), bytes), whole.result());
    EXPECT_EQ(platform::digestOfFile(hosts.path()), whole.result());
}

} // namespace
