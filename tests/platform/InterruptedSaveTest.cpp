// A save ended outright (SIGKILL, a crash, a power cut) at each of its steps: the file is the
// old one or the new one, whole, once the next start has read it, and nothing of ours is left.
#include "HostsFile.h"

#include "ElevatedSave.h"
#include "FileTestSupport.h"
#include "ImmutableFlag.h"
#include "TempHosts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::FileOutcome;
using platform::FileState;
using platform::FileStatus;

enum class Layout { Plain, HardLinked, FolderTakesNoNewFile };

const char* nameOf(Layout layout) {
    switch (layout) {
    case Layout::Plain:
        return "plain";
    case Layout::HardLinked:
        return "hard-linked";
    case Layout::FolderTakesNoNewFile:
        return "in a folder that takes no new file";
    }
    return "";
}

// A hosts file laid out as asked, in a folder of its own below a temporary one.
class LaidOutHosts {
public:
    explicit LaidOutHosts(Layout layout) : layout_(layout) {
        QDir().mkdir(folder());
        TempHosts::writeFile(path(), oldContent());
        if (layout == Layout::HardLinked)
            ok_ = link(QFile::encodeName(path()).constData(),
                       QFile::encodeName(folder() + QStringLiteral("/other-name")).constData()) ==
                  0;
        if (layout == Layout::FolderTakesNoNewFile)
            ok_ = geteuid() == 0 && setImmutable(folder(), true); // only the administrator can
    }
    ~LaidOutHosts() { setImmutable(folder(), false); }

    bool ok() const { return ok_; }
    QString folder() const { return temp_.dirPath() + QStringLiteral("/etc"); }
    QString path() const { return folder() + QStringLiteral("/hosts"); }
    QString read() const { return QString::fromStdString(TempHosts::readFile(path())); }
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot);
    }
    QStringList ownEntries() const {
        return layout_ == Layout::HardLinked
                   ? QStringList{QStringLiteral("hosts"), QStringLiteral("other-name")}
                   : QStringList{QStringLiteral("hosts")};
    }
    // More than one piece of either, so a copy can be cut between two.
    static std::string oldContent() { return std::string(2 << 20, 'o'); }
    static std::string newContent() { return std::string(3 << 20, 'n'); }

private:
    Layout layout_;
    TempHosts temp_;
    bool ok_ = true;
};

QStringList journals() {
    return QDir(QString::fromStdString(platform::journalFolder()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Saves in a child process that is killed outright when the save reaches the step.
bool saveKilledAt(const QString& path, const FileState& seen, const std::string& step) {
    const pid_t child = fork();
    if (child == 0) {
        platform::setSaveStepHook([&](std::string_view reached) {
            if (reached == step)
                raise(SIGKILL);
        });
        const std::string content = LaidOutHosts::newContent();
        platform::saveHostsFile(native(path), seen, bytesOf(content));
        _exit(0); // the step was never reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(InterruptedSave, EndedAtAnyStepTheNextReadFindsTheOldFileOrTheNewOneAndNothingOfOurs) {
    const struct {
        Layout layout;
        const char* step;
        bool isNew;      // the file holds the new content
        bool left;       // something of ours beside the file until the next read
        bool torn;       // neither until the next read
    } cases[] = {
        {Layout::Plain, "written", false, false, false},
        {Layout::Plain, "named", false, true, false},
        {Layout::Plain, "renamed", true, false, false},
        {Layout::HardLinked, "staged", false, false, false},
        {Layout::HardLinked, "journal written", false, false, false},
        {Layout::HardLinked, "copying", false, false, true},
        {Layout::FolderTakesNoNewFile, "staged", false, false, false},
        {Layout::FolderTakesNoNewFile, "journal written", false, false, false},
        {Layout::FolderTakesNoNewFile, "copying", false, false, true},
    };
    const QString oldContent = QString::fromStdString(LaidOutHosts::oldContent());
    const QString newContent = QString::fromStdString(LaidOutHosts::newContent());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.layout)) + ", ended at " + c.step);
        LaidOutHosts hosts(c.layout);
        if (!hosts.ok())
            continue; // an immutable folder needs the administrator
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, c.step));

        const QString now = hosts.read();
        if (c.torn) {
            EXPECT_NE(now, oldContent);
            EXPECT_NE(now, newContent);
        } else {
            EXPECT_EQ(now, c.isNew ? newContent : oldContent);
        }
        EXPECT_EQ(hosts.entries().size() > hosts.ownEntries().size(), c.left);

        // The next start: its read puts things right before anything else.
        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << platform::errorText(next.outcome.error);
        EXPECT_EQ(next.outcome.restored, c.torn);
        EXPECT_EQ(QString::fromStdString(next.bytes), c.isNew ? newContent : oldContent);
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());

        // And saves again as usual.
        ASSERT_EQ(platform::saveHostsFile(native(hosts.path()), next.outcome.state, bytesOf("a\n"))
                      .status,
                  FileStatus::Done);
        EXPECT_EQ(hosts.read(), QStringLiteral("a\n"));
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
    }
}

// Where the next read cannot (the window runs as the user, the journal is the helper's), the
// next save undoes it first, and says so.
TEST(InterruptedSave, TheNextSaveUndoesItFirstAndSaysSo) {
    LaidOutHosts hosts(Layout::HardLinked);
    ASSERT_TRUE(hosts.ok());
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying"));

    platform::ElevatedSaver saver({VELMORA_TEST_HELPER, native(hosts.path())});
    const FileOutcome out = saver.save(seen, bytesOf("0.0.0.0 b\r\n"), nullptr);
    ASSERT_EQ(out.status, FileStatus::Done) << platform::errorText(out.error);
    EXPECT_TRUE(out.restored);
    EXPECT_EQ(hosts.read(), QStringLiteral("0.0.0.0 b\r\n"));
    EXPECT_EQ(journals(), QStringList());

    // A second window read the half-written file: its save is refused as a change, after the
    // old content went back.
    ASSERT_TRUE(saveKilledAt(hosts.path(), readFile(hosts.path()).outcome.state, "copying"));
    const FileState torn = [&] {
        platform::setJournalFolder(native(hosts.folder() + QStringLiteral("/../none")));
        const FileState state = readFile(hosts.path()).outcome.state;
        platform::setJournalFolder(qgetenv("VELMORA_TEST_JOURNALS").toStdString());
        return state;
    }();
    const FileOutcome refused = saver.save(torn, bytesOf("0.0.0.0 c\r\n"), nullptr);
    EXPECT_EQ(refused.status, FileStatus::Changed);
    EXPECT_TRUE(refused.restored);
    EXPECT_EQ(hosts.read(), QStringLiteral("0.0.0.0 b\r\n"));
}

} // namespace
