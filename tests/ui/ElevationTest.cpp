#include "AdminRights.h"
#include "ImmutableFlag.h"
#include "WindowFixture.h"

#include "ElevatedSaver.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/stat.h>

using namespace velmora;

namespace {

// The window runs as a user who may read the hosts file but not write it or its folder: saves
// go to the helper, started here as the test build of it rather than through pkexec.
class Elevation : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        folder = hosts.dirPath() + QStringLiteral("/etc");
        QDir().mkdir(folder);
        path = folder + QStringLiteral("/hosts");
        TempHosts::writeFile(path, "0.0.0.0 a.example\n");
        log = hosts.dirPath() + QStringLiteral("/asked");
        // Owned by another user: only the administrator may change them.
        if (chown(QFile::encodeName(folder).constData(), 1234, 1234) != 0 ||
            chown(QFile::encodeName(path).constData(), 1234, 1234) != 0)
            GTEST_SKIP() << "needs the administrator to give the files to another user";
    }
    void TearDown() override {
        rights.reset();
        window.reset();
        helper::setElevatedSaveCommand({});
        WindowFixture::TearDown();
    }
    void useHelper(const std::string& script) {
        helper::setElevatedSaveCommand({"/bin/sh", "-c", "echo asked >> \"$1\"; " + script, "sh",
                                        QFile::encodeName(log).toStdString(), VELMORA_TEST_HELPER,
                                        QFile::encodeName(path).toStdString()});
    }
    bool openAsUser() {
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

    QString folder, path, log;
    std::optional<WithoutAdminRights> rights;
};

TEST_F(Elevation, ASaveThatNeedsRightsGoesThroughTheHelperAskedOnce) {
    useHelper("exec \"$2\" \"$3\"");
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    add("0.0.0.0 b.example");
    add("0.0.0.0 c.example");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(TempHosts::readFile(path),
              "0.0.0.0 a.example\n0.0.0.0 b.example\n0.0.0.0 c.example\n");
    EXPECT_EQ(window->statusText(), QStringLiteral("3条数据"));
    EXPECT_EQ(TempHosts::readFile(log), "asked\n") << "the password is asked for once";
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_uid, 1234u) << "the file keeps its owner";
}

// Through the helper too, an added line takes the break the file uses, and every other line
// goes back as it was.
TEST_F(Elevation, ASaveThroughTheHelperKeepsTheFilesLineBreaks) {
    TempHosts::writeFile(path, "0.0.0.0 a.example\r\n# kept\n0.0.0.0 c.example\r\n");
    useHelper("exec \"$2\" \"$3\"");
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    add("0.0.0.0 b.example");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(TempHosts::readFile(path),
              "0.0.0.0 a.example\r\n# kept\n0.0.0.0 c.example\r\n0.0.0.0 b.example\r\n");
    EXPECT_EQ(TempHosts::readFile(log), "asked\n") << "it went through the helper";
}

TEST_F(Elevation, DecliningTheRightsChangesNothingAndSaysSo) {
    useHelper("exit 126"); // what pkexec does when its dialog is dismissed
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    for (const char* line : {"0.0.0.0 b.example", "0.0.0.0 c.example"}) {
        add(line);
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[0].text,
                  QStringLiteral("没有获得管理员权限, Hosts文件 \"%1\" 没有保存.").arg(path));
        EXPECT_EQ(TempHosts::readFile(path), "0.0.0.0 a.example\n");
        EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有1条数据"));
        EXPECT_EQ(edit("hostsData")->text(), QString::fromLatin1(line));
    }
    EXPECT_EQ(TempHosts::readFile(log), "asked\nasked\n") << "every save asks again";
}

// A window run as the administrator (sudo velmora) saves by itself: a refusal its rights do not
// overcome, as a container's root meets on an immutable file it may not lift, is told with the
// system's reason, never sent to the helper, which has no more rights to meet it with.
TEST_F(Elevation, ARefusalTheAdministratorsRightsDoNotOvercomeIsNeverSentToTheHelper) {
    useHelper("exec \"$2\" \"$3\"");
    if (!setImmutable(path, true))
        GTEST_SKIP() << "this file system has no immutable flag";
    rights.emplace(std::initializer_list<int>{CAP_LINUX_IMMUTABLE});
    if (!rights->active()) {
        setImmutable(path, false);
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    }
    platform::setSystemHostsPath(path);
    window = std::make_unique<TForm1>();
    add("0.0.0.0 b.example");
    rights.reset();
    setImmutable(path, false);
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法保存文件 \"%1\": %2.")
                                 .arg(path, QString::fromStdString(files::errorText(EPERM))));
    EXPECT_EQ(TempHosts::readFile(path), "0.0.0.0 a.example\n");
    EXPECT_FALSE(QFile::exists(log)) << "the helper was asked for";
}

// A helper that served a save and is gone since (killed, or ended with the session) knows
// nothing of why the next save failed: the box gives the system's own reason for the window's
// save, never the broken pipe to the helper.
TEST_F(Elevation, AHelperGoneAfterASaveLeavesTheSystemsReason) {
    const QString pidFile = hosts.dirPath() + QStringLiteral("/helper-pid");
    useHelper("echo $$ > \"" + QFile::encodeName(pidFile).toStdString() + "\"; exec \"$2\" \"$3\"");
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    add("0.0.0.0 b.example");
    ASSERT_TRUE(boxes.take().empty());
    const pid_t helper = static_cast<pid_t>(std::stol(TempHosts::readFile(pidFile)));
    ASSERT_EQ(kill(helper, SIGKILL), 0);

    add("0.0.0.0 c.example");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法保存文件 \"%1\": %2.")
                                 .arg(path, QString::fromStdString(files::errorText(EACCES))));
    EXPECT_EQ(TempHosts::readFile(path), "0.0.0.0 a.example\n0.0.0.0 b.example\n");
}

// A helper that is not installed is not the user's refusal: the box says the helper could not
// start, which one and why, and no password is asked for.
TEST_F(Elevation, AHelperThatCannotStartSaysSoAndWhy) {
    // Stands in for pkexec, which answers 127 also for a program it cannot run.
    const QString pkexec = hosts.dirPath() + QStringLiteral("/pkexec");
    TempHosts::writeFile(pkexec, "#!/bin/sh\necho asked >> \"" +
                                     QFile::encodeName(log).toStdString() + "\"\nexit 127\n");
    QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    helper::setElevatedSaveCommand(
        {QFile::encodeName(pkexec).toStdString(), "/nonexistent/velmora-hosts-helper"});
    if (!openAsUser())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    add("0.0.0.0 b.example");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("无法启动保存助手 \"/nonexistent/velmora-hosts-helper\": %1. "
                             "Hosts文件 \"%2\" 没有保存.")
                  .arg(QString::fromStdString(files::errorText(ENOENT)), path));
    EXPECT_EQ(TempHosts::readFile(path), "0.0.0.0 a.example\n");
    EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有1条数据"));
    EXPECT_FALSE(QFile::exists(log)) << "a password was asked for a helper that is not there";
}

} // namespace
