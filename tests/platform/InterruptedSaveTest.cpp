// A save ended outright (SIGKILL, a crash, a power cut) at each of its steps: the file is the
// old one or the new one, whole, once the next start has read it, and nothing of ours is left.
#include "HostsFile.h"

#include "ElevatedSaver.h"
#include "FileTestSupport.h"
#include "LaidOutHosts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

using files::FileOutcome;
using files::FileState;
using files::FileStatus;

const std::string kOld(2 << 20, 'o'); // more than one piece, so a copy can be cut between two
const std::string kNew(3 << 20, 'n');

TEST(InterruptedSave, EndedAtAnyStepTheNextReadFindsTheOldFileOrTheNewOneAndNothingOfOurs) {
    const struct {
        Layout layout;
        const char* step;
        bool isNew;             // the file holds the new content
        bool left;              // something of ours beside the file until the next read
        bool torn;              // neither until the next read
        bool immutable = false; // the file is, and must be again once the next read is done
    } cases[] = {
        {Layout::Plain, "written", false, false, false},
        {Layout::Plain, "named", false, true, false},
        {Layout::Plain, "renamed", true, false, false},
        {Layout::Plain, "lifted", false, true, false, true},
        {Layout::Plain, "renamed", true, false, false, true},
        {Layout::HardLinked, "staged", false, false, false},
        {Layout::HardLinked, "journal written", false, false, false},
        {Layout::HardLinked, "copying", false, false, true},
        {Layout::HardLinked, "copying", false, false, true, true},
        {Layout::HardLinked, "copied", true, false, false},
        {Layout::HardLinked, "copied", true, false, false, true},
        // Renamed over first, in vain: the new file loses its name before the copy begins.
        {Layout::BindMounted, "journal written", false, false, false},
        {Layout::BindMounted, "copying", false, false, true},
        {Layout::BindMounted, "copied", true, false, false},
        {Layout::FolderTakesNoNewFile, "staged", false, false, false},
        {Layout::FolderTakesNoNewFile, "journal written", false, false, false},
        {Layout::FolderTakesNoNewFile, "copying", false, false, true},
        {Layout::FolderTakesNoNewFile, "copied", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.layout)) + ", ended at " + c.step);
        LaidOutHosts hosts(c.layout, kOld);
        if (!hosts.ok() || (c.immutable && !setImmutable(hosts.path(), true)))
            continue; // a mount or an immutable file or folder needs the administrator
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, c.step, kNew));

        const std::string now = hosts.read();
        if (c.torn) {
            EXPECT_TRUE(now != kOld && now != kNew);
        } else {
            EXPECT_TRUE(now == (c.isNew ? kNew : kOld));
        }
        EXPECT_EQ(hosts.entries().size() > hosts.ownEntries().size(), c.left);

        // The next start: its read puts things right before anything else.
        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_EQ(next.outcome.restored, c.torn);
        EXPECT_TRUE(next.bytes == (c.isNew ? kNew : kOld));
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
        EXPECT_EQ((fileFlags(hosts.path()) & FS_IMMUTABLE_FL) != 0, c.immutable);

        // And saves again as usual.
        ASSERT_EQ(
            files::saveHostsFile(native(hosts.path()), next.outcome.state, bytesOf("a\n")).status,
            FileStatus::Done);
        EXPECT_EQ(hosts.read(), "a\n");
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
        setImmutable(hosts.path(), false);
    }
}

// Where the next read cannot (the window runs as the user, the journal is the helper's), the
// next save undoes it first, and says so.
TEST(InterruptedSave, TheNextSaveUndoesItFirstAndSaysSo) {
    LaidOutHosts hosts(Layout::HardLinked, kOld);
    ASSERT_TRUE(hosts.ok());
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));

    helper::ElevatedSaver saver({VELMORA_TEST_HELPER, native(hosts.path())});
    const FileOutcome out = saver.save(seen, bytesOf("0.0.0.0 b\r\n"), nullptr);
    ASSERT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
    EXPECT_TRUE(out.restored);
    EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
    EXPECT_EQ(journals(), QStringList());

    // A second window read the half-written file: its save is refused as a change, after the
    // old content went back.
    ASSERT_TRUE(saveKilledAt(hosts.path(), readFile(hosts.path()).outcome.state, "copying", kNew));
    const FileState torn = [&] {
        files::setJournalFolder(native(hosts.folder() + QStringLiteral("/../none")));
        const FileState state = readFile(hosts.path()).outcome.state;
        files::setJournalFolder(qgetenv("VELMORA_TEST_JOURNALS").toStdString());
        return state;
    }();
    const FileOutcome refused = saver.save(torn, bytesOf("0.0.0.0 c\r\n"), nullptr);
    EXPECT_EQ(refused.status, FileStatus::Changed);
    EXPECT_TRUE(refused.restored);
    EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
}

} // namespace
