#include "WindowFixture.h"

#include "ShellOpen.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

const QString kDesignedNotes =
    QStringLiteral("1.修正了个别时候无法读取hosts文件的情况\n2.美化了程序皮肤\n3.加入了多选删除");

// Falls back to 65534, the usual id of nobody on Linux, when the system has no such account.
unsigned nobodyId() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

class About : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        platform::setOpenLauncher(
            [this](const platform::OpenPlan& plan) { opened.push_back(plan); });
        // Tests run as root in CI: pose as a program elevated on behalf of a plain user.
        if (geteuid() == 0)
            qputenv("PKEXEC_UID", QByteArray::number(nobodyId()));
    }
    // The launcher and the variable belong to the whole process and outlive the fixture. The
    // launcher's lambda holds this, so it has to be gone before the fixture is.
    void TearDown() override {
        platform::setOpenLauncher({});
        qunsetenv("PKEXEC_UID");
        WindowFixture::TearDown();
    }
    void clickUpdateCheck() { QTest::mouseClick(control<QWidget>("Label20"), Qt::LeftButton); }

    std::vector<platform::OpenPlan> opened;
};

// The version field looks like a label, without a frame, but must stay editable: the tests below
// type into it to change the address.
TEST_F(About, ThePageAsDesigned) {
    open();
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    EXPECT_EQ(control<QLabel>("Label3")->text(), QStringLiteral("Velmora ver"));
    EXPECT_EQ(control<QLabel>("Label4")->text(), QStringLiteral("更新说明:"));
    QLineEdit* version = edit("Edit_Ver");
    EXPECT_EQ(version->text(), QStringLiteral("2.01.20160102"));
    EXPECT_FALSE(version->hasFrame());
    EXPECT_FALSE(version->isReadOnly());
    const auto* notes = control<QPlainTextEdit>("Memo_Updatelog");
    EXPECT_EQ(notes->toPlainText(), kDesignedNotes);
    EXPECT_FALSE(notes->isReadOnly());
    EXPECT_EQ(control<QWidget>("Bevel1")->geometry(), QRect(16, 56, 418, 9));
    EXPECT_EQ(control<QLabel>("Label20")->cursor().shape(), Qt::WhatsThisCursor);
}

// The address is built from the field at the moment of the click, so the second click sends ver=9.
// The window title does not follow the field and keeps the designed version.
TEST_F(About, TheUpdateCheckOpensTheDownloadPageWithTheVersion) {
    TForm1& form = open();
    clickUpdateCheck();
    // ASSERT rather than EXPECT, since the lines below index into the vector and must not run when
    // it is empty.
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].arguments.size(), 1);
    const QString url = opened[0].arguments[0];
    EXPECT_TRUE(url.startsWith(QString::fromUtf16(kUpdatePageBase) + QStringLiteral("/")));
    EXPECT_TRUE(url.endsWith(QStringLiteral("/XiaZai/?cls=12&ver=2.01.20160102")))
        << url.toStdString();
    EXPECT_NE(opened[0].userId, 0u) << "never a root browser";

    type("Edit_Ver", QStringLiteral("9"));
    clickUpdateCheck();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[1].arguments[0].endsWith(QStringLiteral("/XiaZai/?cls=12&ver=9")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Velmora2.01.20160102"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Run as root with nobody who asked for it (no PKEXEC_UID or SUDO_UID), no browser may start: the
// information box gives the address for the user to open.
TEST_F(About, WithNobodyToHandTheBrowserToTheAddressIsShownInstead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root has nobody to hand the browser to";
    const QByteArray sudoUser = qgetenv("SUDO_UID");
    // SetUp has just set PKEXEC_UID, because the process is root. Both variables have to go, as
    // either one alone names a user to hand the browser to.
    qunsetenv("PKEXEC_UID");
    qunsetenv("SUDO_UID");
    open();
    type("Edit_Ver", QStringLiteral("9"));
    clickUpdateCheck();
    // Restored before the first ASSERT, which would leave the test on failure and lose the
    // variable for later tests. PKEXEC_UID needs no restoring, since SetUp sets it anew for each
    // test run as root.
    if (!sudoUser.isEmpty())
        qputenv("SUDO_UID", sudoUser);
    EXPECT_TRUE(opened.empty());
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(shown[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(shown[0].text, QStringLiteral("请在浏览器中打开以下地址:\n") +
                                 QString::fromUtf16(kUpdatePageBase) +
                                 QStringLiteral("/XiaZai/?cls=12&ver=9"));
}

// Spaces, quotes and shell characters must arrive exactly as typed. Comparing the whole argument
// list shows both that the text was not split and that nothing in it was encoded or dropped.
TEST_F(About, WhateverTheVersionHoldsReachesTheOpenerAsOneArgument) {
    open();
    const QString typed = QStringLiteral("1 \"2\" '3'; rm -rf / & $(id) `id` | x");
    type("Edit_Ver", typed);
    clickUpdateCheck();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].arguments, QStringList{QString::fromUtf16(kUpdatePageBase) +
                                               QStringLiteral("/XiaZai/?cls=12&ver=") + typed});
    EXPECT_TRUE(opened[0].program.endsWith(QStringLiteral("/xdg-open")));
}

TEST_F(About, ANewStartShowsTheDesignedTexts) {
    open();
    type("Edit_Ver", QStringLiteral("edited"));
    control<QPlainTextEdit>("Memo_Updatelog")->setPlainText(QStringLiteral("changed"));
    // The first window is destroyed before the second opens, so an edit could only come back if it
    // had been stored somewhere.
    window.reset();
    open();
    EXPECT_EQ(edit("Edit_Ver")->text(), QStringLiteral("2.01.20160102"));
    EXPECT_EQ(control<QPlainTextEdit>("Memo_Updatelog")->toPlainText(), kDesignedNotes);
}

TEST(UpdateCheckElevation, TheBrowserRunsAsTheUserWhoAskedNeverAsRoot) {
    const QString url = QStringLiteral("http://x/XiaZai/?cls=12&ver=1");
    const unsigned nobody = nobodyId();
    const auto env = [](std::initializer_list<std::pair<const char*, QString>> vars) {
        QProcessEnvironment e;
        e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        for (const auto& [k, v] : vars)
            e.insert(QString::fromLatin1(k), v);
        return e;
    };
    const QString nobodyText = QString::number(nobody);

    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
        const auto plan = platform::planUrlOpen(url, 0, env({{var, nobodyText}}));
        ASSERT_TRUE(plan) << var;
        EXPECT_EQ(plan->userId, nobody);
        EXPECT_EQ(plan->arguments, QStringList{url});
        EXPECT_TRUE(
            plan->environment.contains(QStringLiteral("XDG_RUNTIME_DIR=/run/user/") + nobodyText));
        EXPECT_TRUE(plan->environment.contains(QStringLiteral("DISPLAY=:0")));
    }
    // Of the elevated environment only the display, language and search path go on; the rest
    // (home, bus, runtime folder, groups) is the user's own, never root's.
    {
        const passwd* pw = getpwuid(nobody);
        ASSERT_NE(pw, nullptr);
        const auto plan = platform::planUrlOpen(
            url, 0,
            env({{"PKEXEC_UID", nobodyText},
                 {"WAYLAND_DISPLAY", QStringLiteral("wayland-0")},
                 {"XAUTHORITY", QStringLiteral("/run/user/1000/.Xauthority")},
                 {"LANG", QStringLiteral("zh_CN.UTF-8")},
                 {"PATH", QStringLiteral("/usr/bin:/bin")},
                 {"HOME", QStringLiteral("/root")},
                 {"USER", QStringLiteral("root")},
                 {"LD_PRELOAD", QStringLiteral("/tmp/evil.so")},
                 {"XDG_RUNTIME_DIR", QStringLiteral("/run/user/0")},
                 {"DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/run/user/0/bus")}}));
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->groupId, static_cast<unsigned>(pw->pw_gid));
        QStringList environment = plan->environment;
        environment.sort();
        const QString name = QFile::decodeName(pw->pw_name);
        QStringList expected{
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/%1/bus").arg(nobodyText),
            QStringLiteral("DISPLAY=:0"),
            QStringLiteral("HOME=") + QFile::decodeName(pw->pw_dir),
            QStringLiteral("LANG=zh_CN.UTF-8"),
            QStringLiteral("LOGNAME=") + name,
            QStringLiteral("PATH=/usr/bin:/bin"),
            QStringLiteral("USER=") + name,
            QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
            QStringLiteral("XAUTHORITY=/run/user/1000/.Xauthority"),
            QStringLiteral("XDG_RUNTIME_DIR=/run/user/") + nobodyText,
        };
        EXPECT_EQ(environment, expected);
    }
    // Elevated with nobody to hand the browser to: nothing opens.
    for (const auto& e : {env({}), env({{"PKEXEC_UID", QStringLiteral("0")}}),
                          env({{"PKEXEC_UID", QStringLiteral("abc")}}),
                          env({{"SUDO_UID", QStringLiteral("4294967294")}})})
        EXPECT_FALSE(platform::planUrlOpen(url, 0, e));
    // Not elevated: the user's own browser, as is.
    const auto plain = platform::planUrlOpen(url, 1000, env({}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->userId, 1000u);
}

// The groups the user's login gives: the primary one, then the supplementary ones.
std::string groupsOf(const std::string& name, gid_t group) {
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(name.c_str(), group, groups.data(), &count) < 0)
        return "<too many>";
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + std::to_string(groups[static_cast<std::size_t>(i)]);
    return text;
}

// The browser runs with the user's own ids and groups, none of root's: nobody, and a user with
// supplementary groups of its own where the system has one (a desktop user's sound and video).
TEST(UpdateCheckElevation, TheOpenerReallyDropsRootRights) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    struct User {
        unsigned id;
        gid_t group;
        std::string name;
    };
    std::vector<User> users;
    if (const passwd* pw = getpwuid(nobodyId()))
        users.push_back({pw->pw_uid, pw->pw_gid, pw->pw_name});
    setpwent();
    for (const passwd* pw; (pw = getpwent()) != nullptr;)
        if (pw->pw_uid != 0 && groupsOf(pw->pw_name, pw->pw_gid).find(' ') != std::string::npos) {
            users.push_back({pw->pw_uid, pw->pw_gid, pw->pw_name});
            break;
        }
    endpwent();
    ASSERT_FALSE(users.empty());
    // Root as pkexec leaves it holds its own group as a supplementary one too.
    std::vector<gid_t> own(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    ASSERT_GE(getgroups(static_cast<int>(own.size()), own.data()), 0);
    const gid_t rootGroup = 0;
    ASSERT_EQ(setgroups(1, &rootGroup), 0);
    for (const User& user : users) {
        SCOPED_TRACE(user.name);
        TempHosts folder;
        chmod(QFile::encodeName(folder.dirPath()).constData(), 0777);
        const QString marker = folder.dirPath() + QStringLiteral("/who");
        platform::runOpenPlan(
            {QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("{ id -u; id -g; id -G; } > '%1.part'; mv '%1.part' '%1'")
                  .arg(marker)},
             user.id,
             static_cast<unsigned>(user.group),
             {QStringLiteral("PATH=/usr/bin:/bin")}});
        for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
            QTest::qWait(50);
        EXPECT_EQ(TempHosts::readFile(marker), std::to_string(user.id) + "\n" +
                                                   std::to_string(user.group) + "\n" +
                                                   groupsOf(user.name, user.group) + "\n");
        struct stat st {};
        stat(QFile::encodeName(marker).constData(), &st);
        EXPECT_EQ(st.st_uid, user.id);
    }
    setgroups(own.size(), own.data());
}

} // namespace
