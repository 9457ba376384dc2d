// A save made with the administrator's rights was cut short and left the file half-copied;
// the window, run as the user, cannot read the helper's journal. Every load then asks whether
// to finish that save, and never shows the half-copied file.
#include "AdminRights.h"
#include "CutShortWithRights.h"
#include "FileTestSupport.h"
#include "SystemSupport.h"
#include "WindowFixture.h"

#include "ElevatedSaver.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

std::string numberedLines(const char* name, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "0.0.0.0 " + std::string(name) + "-" + std::to_string(i) + ".example\n";
    return text;
}

const std::string kOld = numberedLines("old", 60000); // more than a piece
// About 2.6 MB against the 1.5 MB of kOld, and different in every line, so a copy cut part way
// equals neither of them.
const std::string kNew = numberedLines("new", 100000);

// Needs to start as the administrator: SetUp gives the files away and cuts the save short with
// full rights, and only openAsUser gives the rights up, just before the window opens.
class SaveCutShortWithRights : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        folder = hosts.dirPath() + QStringLiteral("/etc");
        QDir().mkdir(folder);
        path = folder + QStringLiteral("/hosts");
        TempHosts::writeFile(path, kOld);
        // A second name, which a rename would break: saves copy over the file in place.
        ASSERT_EQ(link(QFile::encodeName(path).constData(),
                       QFile::encodeName(folder + QStringLiteral("/other-name")).constData()),
                  0);
        adminJournals = hosts.dirPath() + QStringLiteral("/admin-journals");
        QDir().mkdir(adminJournals);
        // Only the owner may enter, which locks the window out once it runs as the user.
        chmod(QFile::encodeName(adminJournals).constData(), 0700);
        log = hosts.dirPath() + QStringLiteral("/asked");
        // Owned by another user: only the administrator may change them.
        if (chown(QFile::encodeName(folder).constData(), 1234, 1234) != 0 ||
            chown(QFile::encodeName(path).constData(), 1234, 1234) != 0)
            GTEST_SKIP() << "needs the administrator to give the files to another user";
        files::setPrivilegedJournalFolder(native(adminJournals));
        ASSERT_TRUE(cutShortWithRights(native(path), native(adminJournals), kNew));
        // Read once here, so that later checks can tell an untouched half-copied file from one
        // written again.
        torn = TempHosts::readFile(path);
        // A copy that had finished, or never begun, would leave nothing to ask about, and the
        // tests below would prove nothing.
        ASSERT_TRUE(torn != kOld && torn != kNew) << "the copy was not cut short";
    }
    // Runs even when SetUp skipped or failed, so it must cope with no window and no rights taken
    // away; both resets then do nothing. The command and the journal folder outlive the fixture
    // and would leak into the next test if they were not put back.
    void TearDown() override {
        rights.reset();
        window.reset();
        helper::setElevatedSaveCommand({});
        files::setPrivilegedJournalFolder(
            qgetenv("VELMORA_TEST_PRIVILEGED_JOURNALS").toStdString());
        WindowFixture::TearDown();
    }
    // The test build of the helper, keeping its journals where the administrator's are; every
    // start is logged, as every start asks for the password.
    void useHelper(const std::string& script) {
        // The shell takes the word after the script as $0, so the log is $1, the helper $2, the
        // hosts file $3 and the journal folder $4. A script that uses exec puts the helper in the
        // shell's place, with the same input, output and exit status. The log line is written
        // before the script runs, so a start that fails later still counts.
        helper::setElevatedSaveCommand(
            {"/bin/sh", "-c",
             "echo asked >> \"$1\"; VELMORA_TEST_JOURNALS=\"$4\"; export VELMORA_TEST_JOURNALS; " +
                 script,
             "sh", native(log), VELMORA_TEST_HELPER, native(path), native(adminJournals)});
    }
    // Closes the last window while its rights still hold, takes the rights back, then drops them
    // again before the new window loads the file. It can therefore be called repeatedly in one
    // test. On false no window is open and the caller has to skip.
    bool openAsUser() {
        window.reset();
        rights.reset();
        rights.emplace();
        if (!rights->active())
            return false;
        platform::setSystemHostsPath(path);
        window = std::make_unique<TForm1>();
        return true;
    }
    void add(const char* line) {
        type("hostsData", QString::fromLatin1(line));
        click("ButtonSeQingWangZhiTianJia");
    }
    QString question() const {
        return QStringLiteral("上次以管理员权限保存Hosts文件 \"%1\" 时被中断, 文件可能只写了一半. "
                              "现在完成那次保存吗? 需要输入管理员密码.")
            .arg(path);
    }
    // What a save says while the file stays unread.
    QString refusal() const {
        return QStringLiteral("Hosts文件 \"%1\" 没有完整读取 (上次以管理员权限保存时被中断, "
                              "文件可能只写了一半), 为免覆盖其中未读到的内容, 不予保存. "
                              "重新启动Velmora即可完成那次被中断的保存.")
            .arg(path);
    }
    // The boxes must have been taken before this call, as exactly one new box is expected from the
    // add. The contents are compared inside EXPECT_TRUE, so a mismatch does not print texts of
    // more than a megabyte.
    void expectUnreadAndNeverWritten() {
        EXPECT_TRUE(rows("ListBoxhosts").isEmpty());
        EXPECT_TRUE(window->statusText().isEmpty()) << "no count of a file not read";
        add("0.0.0.0 b.example");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[0].text, refusal());
        EXPECT_TRUE(TempHosts::readFile(path) == torn) << "written over";
    }

    QString folder, path, adminJournals, log;
    // The bytes of the half-copied file as SetUp left them.
    std::string torn;
    // Holds a value while the window runs as the user; resetting it ends that.
    std::optional<WithoutAdminRights> rights;
};

TEST_F(SaveCutShortWithRights, AnsweredNoNothingOfTheFileIsShownAndASaveIsRefusedWithTheReason) {
    // A working helper, so that a start by mistake would finish the save and show up in the file
    // and in the log.
    useHelper("exec \"$2\" \"$3\"");
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Question);
    EXPECT_EQ(shown[0].text, question());
    expectUnreadAndNeverWritten();
    // Only the helper command creates the log, so its absence covers both the question and the
    // refused save.
    EXPECT_FALSE(QFile::exists(log)) << "no password asked for";
}

// From here on the helper's finishing request is needed, besides the mark.
TEST_F(SaveCutShortWithRights, AnsweredYesTheOldContentIsBackAndShownAndThePasswordIsAskedOnce) {
    useHelper("exec \"$2\" \"$3\"");
    boxes.answerKeys = {Qt::Key_Return};
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    const auto shown = boxes.take();
    // The question comes first, then the notice of what became of the file.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, question());
    EXPECT_EQ(shown[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(shown[1].text,
              QStringLiteral("上次保存Hosts文件 \"%1\" 时被中断, 已恢复为保存前的内容.").arg(path));
    // Finishing here means going back to kOld, not on to kNew.
    EXPECT_TRUE(TempHosts::readFile(path) == kOld);
    EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有60000条数据"));
    EXPECT_EQ(rows("ListBoxhosts").first(), QStringLiteral("0.0.0.0 old-0.example"));
    EXPECT_EQ(QDir(adminJournals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "nothing of the save is left";

    // The file now counts as read, so the same add that is refused after a No goes through.
    add("0.0.0.0 b.example");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_TRUE(TempHosts::readFile(path) == kOld + "0.0.0.0 b.example\n");
    // Each start of the command appends a line, so a second password would show as a second
    // "asked".
    EXPECT_EQ(TempHosts::readFile(log), "asked\n") << "one password for the finish and the save";
}

TEST_F(SaveCutShortWithRights, ChangedByAnotherProgramSinceTheFileIsLeftAndBothContentsAreKept) {
    // Appended while the test still has its rights, as the file belongs to another user. The
    // helper returns the bytes it added, so theirs is the whole file as it must stay.
    const std::string theirs = torn + appendAsAnotherProgram(path, "0.0.0.0 theirs.example");
    useHelper("exec \"$2\" \"$3\"");
    boxes.answerKeys = {Qt::Key_Return};
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, question());
    EXPECT_EQ(shown[1].icon, QMessageBox::NoIcon);
    // The names of the two kept files are not known beforehand, so they are captured from the
    // message: first the content before the save, then the one after it. The path is escaped
    // because its dots would otherwise match any character.
    const QRegularExpressionMatch kept =
        QRegularExpression(
            QStringLiteral("^Hosts文件 \"%1\" 在一次被中断的保存之后被其他程序修改过, "
                           "Velmora没有改动它. 那次保存之前和之后的内容分别保存在 "
                           "\"(.+)\" 和 \"(.+)\".$")
                .arg(QRegularExpression::escape(path)))
            .match(shown[1].text);
    ASSERT_TRUE(kept.hasMatch()) << shown[1].text.toStdString();
    EXPECT_TRUE(TempHosts::readFile(kept.captured(1)) == kOld);
    EXPECT_TRUE(TempHosts::readFile(kept.captured(2)) == kNew);
    EXPECT_TRUE(TempHosts::readFile(path) == theirs) << "another program's file is left alone";
    // How many lines there are depends on where the copy was cut, so they are counted from the
    // bytes.
    EXPECT_EQ(window->hostsList().size(),
              static_cast<std::size_t>(std::count(theirs.begin(), theirs.end(), '\n')));
    EXPECT_EQ(rows("ListBoxhosts").last(), QStringLiteral("0.0.0.0 theirs.example"));
}

TEST_F(SaveCutShortWithRights, NotFinishedTheFileStaysUnreadAndTheWindowSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> helper;
        QString why;
    };
    // The first command starts but ends with 126 before it reaches the helper; the second cannot
    // be started at all, so its message carries the system's reason.
    const Case cases[] = {
        {"the password dialog dismissed", [&] { useHelper("exit 126"); },
         QStringLiteral("没有获得管理员权限")},
        {"no helper where it should be",
         [&] {
             helper::setElevatedSaveCommand(
                 {native(hosts.dirPath() + QStringLiteral("/no-such-helper"))});
         },
         QStringLiteral("无法启动保存助手 \"%1/no-such-helper\": No such file or directory")
             .arg(hosts.dirPath())},
    };
    // The cases share one file and one journal: each must leave both as they were, or the next
    // window would have nothing to ask.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.helper();
        boxes.answerKeys = {Qt::Key_Return};
        if (!openAsUser())
            GTEST_SKIP() << "cannot take the administrator's rights away here";
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, question());
        EXPECT_EQ(shown[1].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[1].text,
                  QStringLiteral("上次被中断的保存没有完成 (%1), Hosts文件 \"%2\" 没有读取.")
                      .arg(c.why, path));
        expectUnreadAndNeverWritten();
    }
}

// The helper's journal damaged since (its kept content fails its digest): the helper writes
// nothing over the file and sets the journal aside, and the window names where it is now.
TEST_F(SaveCutShortWithRights, NotFinishedForADamagedJournalTheWindowSaysWhereItWasSetAside) {
    const QDir journals(adminJournals);
    const QStringList records = journals.entryList({QStringLiteral("in-place-*")}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const QString record = journals.filePath(records.front());
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 1); // the last byte of the new content it keeps
        file.write("x");
    }
    useHelper("exec \"$2\" \"$3\"");
    boxes.answerKeys = {Qt::Key_Return};
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, question());
    const QStringList aside =
        journals.entryList({QStringLiteral("in-place-*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(shown[1].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[1].text,
              QStringLiteral("上次被中断的保存没有完成 (\"%1\": Input/output error, "
                             "无法核对的保存记录已移到 \"%2\"), Hosts文件 \"%3\" 没有读取.")
                  .arg(record, journals.filePath(aside.front()), path));
    expectUnreadAndNeverWritten();
}

} // namespace
