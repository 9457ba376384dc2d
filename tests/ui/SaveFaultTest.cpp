#include "SystemSupport.h"
#include "WindowFixture.h"

#include "HostsFile.h"

#include <QDir>

#include <functional>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include "AdminRights.h"
#include "FileSizeLimit.h"
#include "ImmutableFlag.h"

#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

using namespace velmora;

namespace {

// Each fault hits a save of the real window; the file must stay as it was, byte for byte, and
// the error box must name the file and the system's reason.
class SaveFault : public WindowFixture {
protected:
    void TearDown() override {
        window.reset();
        for (const auto& cleanup : cleanups)
            cleanup();
        WindowFixture::TearDown();
    }

    // Opens the window on a file in folder, then lets fault break the next save.
    void expectSaveToFail(const QString& folder, const std::function<void(const QString&)>& fault,
                          const std::function<QString(const QString&)>& message) {
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/hosts");
        const std::string content = std::string(8000, 'x') + "\r\n0.0.0.0 kept.example\r\n";
        TempHosts::writeFile(path, content);
        platform::setSystemHostsPath(path);
        window = std::make_unique<TForm1>();
        ASSERT_EQ(window->hostsList().size(), 2u);

        fault(path);
        type("hostsData", QStringLiteral("0.0.0.0 new.example"));
        click("ButtonSeQingWangZhiTianJia");
        for (auto it = undos.rbegin(); it != undos.rend(); ++it)
            (*it)();
        undos.clear();

        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[0].text, message(path));
        EXPECT_EQ(TempHosts::readFile(path), content);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("hosts")})
            << "nothing half-written is left beside it";
        EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有2条数据"));
    }

    std::vector<std::function<void()>> undos;    // right after the failed save
    std::vector<std::function<void()>> cleanups; // once the test is over
};

// The error box ends a text with a full stop, unless the system's reason already does.
QString sentence(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

#ifndef _WIN32
// The window's words for a save the system refused, with the system's reason: how the faults
// only Linux makes are worded.
std::function<QString(const QString&)> cannotSave(const QString& reason) {
    return [reason](const QString& path) {
        return sentence(QStringLiteral("无法保存文件 \"%1\": %2").arg(path, reason));
    };
}
#endif

TEST_F(SaveFault, TheFolderReplacedByAFileAfterLoading) {
    const QString folder = hosts.dirPath() + QStringLiteral("/etc");
    const QString moved = hosts.dirPath() + QStringLiteral("/etc.moved");
    QDir().mkpath(folder);
    const std::string content = "0.0.0.0 a\r\n";
    TempHosts::writeFile(folder + QStringLiteral("/hosts"), content);
    platform::setSystemHostsPath(folder + QStringLiteral("/hosts"));
    window = std::make_unique<TForm1>();

    QDir().rename(folder, moved);
    TempHosts::writeFile(folder, "not a folder");
    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
#ifdef _WIN32
    // Windows takes a path through a file for a missing file: the file read is gone, as if
    // another program had removed it.
    EXPECT_EQ(
        shown[0].text,
        QStringLiteral("Hosts文件 \"%1/hosts\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
            .arg(folder));
#else
    EXPECT_EQ(shown[0].text,
              cannotSave(QStringLiteral("Not a directory"))(folder + QStringLiteral("/hosts")));
#endif
    EXPECT_EQ(TempHosts::readFile(moved + QStringLiteral("/hosts")), content);
    EXPECT_EQ(TempHosts::readFile(folder), "not a folder");
}

#ifdef _WIN32
// Faults only Windows makes.

// Another program (security software, a backup) holds the file and shares nothing: after the
// tries the window says the file may be protected, with the system's reason.
TEST_F(SaveFault, AFileAnotherProgramHoldsIsKeptAndTheWindowSaysItMayBeProtected) {
    std::optional<SaveFailure> held;
    expectSaveToFail(
        hosts.dirPath() + QStringLiteral("/etc"),
        [&](const QString& path) {
            held.emplace(path);
            undos.push_back([&held] { held.reset(); });
        },
        [](const QString& path) {
            return sentence(
                QStringLiteral("Hosts文件 \"%1\" 可能受到安全软件的保护, 无法保存: %2")
                    .arg(path, QString::fromStdString(files::errorText(ERROR_SHARING_VIOLATION))));
        });
}

#else
// Faults only Linux makes: a full file system (a tmpfs mount), a file size limit and the
// immutable flag (chattr).

TEST_F(SaveFault, NoSpaceLeftOnTheDevice) {
    const QString mountPoint = hosts.dirPath() + QStringLiteral("/small");
    QDir().mkpath(mountPoint);
    if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    cleanups.push_back(
        [mountPoint] { umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    const QString folder = mountPoint + QStringLiteral("/etc");
    expectSaveToFail(
        folder,
        [&](const QString&) {
            // Fill what is left, so the new content has no room beside the old.
            const QString filler = mountPoint + QStringLiteral("/filler");
            QFile f(filler);
            f.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'f');
            while (f.write(block) == block.size() && f.flush()) {
            }
        },
        cannotSave(QStringLiteral("No space left on device")));
}

TEST_F(SaveFault, AFileSizeLimit) {
    std::optional<FileSizeLimit> limit;
    expectSaveToFail(
        hosts.dirPath() + QStringLiteral("/etc"),
        [&](const QString&) {
            limit.emplace(4096);
            undos.push_back([&limit] { limit.reset(); });
        },
        cannotSave(QStringLiteral("File too large")));
}

// The file hard-linked, so it is rewritten in place behind a record of the save in the journal
// folder, and that folder's disk full (on a small machine, one disk holds both): the box names
// the hosts file as not saved, then the folder the error is about.
TEST_F(SaveFault, ARecordOfTheSaveWithoutRoomIsToldAsTheHostsFileNotSaved) {
    const QString mountPoint = hosts.dirPath() + QStringLiteral("/state");
    QDir().mkpath(mountPoint);
    if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    cleanups.push_back(
        [mountPoint] { umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    const QString journals = mountPoint + QStringLiteral("/velmora");
    QDir().mkpath(journals);
    QFile::setPermissions(journals, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    files::setJournalFolder(QFile::encodeName(journals).toStdString());
    cleanups.push_back(
        [] { files::setJournalFolder(qgetenv("VELMORA_TEST_JOURNALS").toStdString()); });
    expectSaveToFail(
        hosts.dirPath() + QStringLiteral("/etc"),
        [&](const QString& path) {
            ASSERT_EQ(
                link(
                    QFile::encodeName(path).constData(),
                    QFile::encodeName(hosts.dirPath() + QStringLiteral("/other-name")).constData()),
                0);
            QFile f(mountPoint + QStringLiteral("/filler"));
            f.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'f');
            while (f.write(block) == block.size() && f.flush()) {
            }
        },
        [&](const QString& path) {
            return sentence(QStringLiteral("无法保存文件 \"%1\": \"%2\": No space left on device")
                                .arg(path, journals));
        });
    EXPECT_EQ(QDir(journals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{})
        << "nothing of the save is left in its folder";
}

// A folder that takes no new file (immutable), or takes one but lets no name go (append-only:
// a new file named there could be neither renamed over the file nor removed), with the file
// itself writable: saved in place, and nothing is left beside it.
TEST_F(SaveFault, AFolderThatTakesNoNewFileOrLetsNoNameGoStillSavesAWritableFile) {
    const struct {
        int flag;
        const char* what;
    } cases[] = {{FS_IMMUTABLE_FL, "immutable"}, {FS_APPEND_FL, "append-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = hosts.dirPath() + QStringLiteral("/etc-") + QLatin1String(c.what);
        QDir().mkpath(folder);
        if (!setFileFlag(folder, c.flag, true))
            GTEST_SKIP() << "this file system has no such flag, or it is not ours to set";
        setFileFlag(folder, c.flag, false);
        const QString path = folder + QStringLiteral("/hosts");
        TempHosts::writeFile(path, "0.0.0.0 a\n");
        platform::setSystemHostsPath(path);
        window = std::make_unique<TForm1>();
        setFileFlag(folder, c.flag, true);
        cleanups.push_back([folder, flag = c.flag] { setFileFlag(folder, flag, false); });

        type("hostsData", QStringLiteral("0.0.0.0 b"));
        click("ButtonSeQingWangZhiTianJia");
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_EQ(TempHosts::readFile(path), "0.0.0.0 a\n0.0.0.0 b\n");
        EXPECT_EQ(window->statusText(), QStringLiteral("2条数据"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("hosts")})
            << "something of the save was left beside the hosts file";
    }
}

// A security label the new file may not be given (a root without CAP_SYS_ADMIN, as in a
// container): the box names the label, so the user knows what stopped the save.
TEST_F(SaveFault, AnAttributeTheNewFileCannotTakeIsNamed) {
    const QString probe = hosts.dirPath() + QStringLiteral("/probe");
    TempHosts::writeFile(probe, "");
    const bool labelled =
        setxattr(QFile::encodeName(probe).constData(), "security.velmora", "x", 1, 0) == 0;
    QFile::remove(probe);
    if (!labelled)
        GTEST_SKIP() << "no security attributes here, or not ours to set";
    if (!WithoutAdminRights({CAP_SYS_ADMIN}).active())
        GTEST_SKIP() << "cannot take the administrator's rights away here";
    std::optional<WithoutAdminRights> rights;
    expectSaveToFail(
        hosts.dirPath() + QStringLiteral("/etc"),
        [&](const QString& path) {
            ASSERT_EQ(setxattr(QFile::encodeName(path).constData(), "security.velmora", "x", 1, 0),
                      0);
            rights.emplace(std::initializer_list<int>{CAP_SYS_ADMIN});
            undos.push_back([&rights] { rights.reset(); });
        },
        [](const QString& path) {
            return QStringLiteral(
                       "无法保存文件 \"%1\": 新文件无法保留扩展属性 security.velmora (%2)")
                .arg(path, QString::fromStdString(files::errorText(EPERM)));
        });
}

TEST_F(SaveFault, AnImmutableHostsFileIsStillSaved) {
    hosts.write("0.0.0.0 a\r\n");
    if (!setImmutable(hosts.path(), true))
        GTEST_SKIP() << "this file system has no immutable flag";
    if (geteuid() != 0) {
        setImmutable(hosts.path(), false);
        GTEST_SKIP() << "only the administrator may clear the flag";
    }
    open();
    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "0.0.0.0 a\r\n0.0.0.0 b\r\n");
    setImmutable(hosts.path(), false); // in case the save left it
}

#endif

} // namespace
