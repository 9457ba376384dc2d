#include "WindowFixture.h"

#include "FileTestSupport.h"
#include "LaidOutHosts.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <iostream>
#include <random>

using namespace velmora;

namespace {

using CrashSafety = WindowFixture;

// The program is killed outright at random moments while it saves a large hosts file, a few
// hundred times, in each layout that decides how it saves: after every kill and the next
// start's read, the file is the old content or the new, whole, never a mix or a part, and
// nothing of ours is left beside it or in the journal folder; and where a kill left a journal,
// another program's change made before the next start is kept as that program made it.
TEST_F(CrashSafety, AKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
    std::string base;
    for (int i = 0; i < 60000; ++i)
        base += "0.0.0.0 host-" + std::to_string(i) + ".blocked.example\r\n";
    const QRegularExpression addedLine(
        QStringLiteral("^0\\.0\\.0\\.0 crash-test-\\d+-\\d+\\.example\\r\\n$"));

    const struct {
        Layout layout;
        int kills;
        int seconds;
    } runs[] = {
        {Layout::Plain, 300, 90},
        {Layout::HardLinked, 100, 30},
        {Layout::BindMounted, 100, 30},
        {Layout::FolderTakesNoNewFile, 100, 30},
    };
    std::mt19937 rng(12345);
    int midSave = 0;
    int changedAfterKill = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(nameOf(run.layout));
        LaidOutHosts laid(run.layout, base);
        if (!laid.ok())
            continue; // a mount or an immutable folder needs the administrator
        QElapsedTimer clock;
        clock.start();
        int kills = 0;
        std::string before = base; // what the killed saver found
        while (kills < run.kills && clock.elapsed() < run.seconds * 1000) {
            // Where the kill left a journal beside a whole file, another program changes the
            // file in place before the next start, which must keep that change.
            const std::string left = laid.read();
            if (!journals().isEmpty() &&
                (left == before ||
                 (left.size() > before.size() && left.starts_with(before) &&
                  addedLine.match(QString::fromStdString(left.substr(before.size())))
                      .hasMatch()))) {
                const std::string theirs = left + "172.17.0.5 db\r\n";
                QFile file(laid.path());
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("172.17.0.5 db\r\n");
                file.close();
                const FileRead kept = readFile(laid.path());
                ASSERT_EQ(kept.outcome.status, files::FileStatus::Done);
                ASSERT_TRUE(kept.bytes == theirs) << "after kill " << kills;
                for (const std::string& copy : {kept.outcome.keptOld, kept.outcome.keptNew})
                    QFile::remove(QString::fromStdString(copy));
                before = theirs;
                ++changedAfterKill;
            }
            // The next start reads the file first, which undoes what a kill left.
            const FileRead start = readFile(laid.path());
            ASSERT_EQ(start.outcome.status, files::FileStatus::Done);
            ASSERT_EQ(laid.entries(), laid.ownEntries()) << "after kill " << kills;
            ASSERT_EQ(journals(), QStringList()) << "after kill " << kills;
            // The saver only ever adds one line to what it found, or takes it away again.
            const std::string& now = start.bytes;
            ASSERT_TRUE(
                now == before ||
                (now.size() > before.size() && now.starts_with(before) &&
                 addedLine.match(QString::fromStdString(now.substr(before.size()))).hasMatch()))
                << "after kill " << kills << " the file holds " << now.size() << " bytes";
            before = now;

            QProcess saver;
            saver.start(QString::fromUtf8(VELMORA_SAVE_LOOP), {laid.path()});
            ASSERT_TRUE(saver.waitForStarted());
            ASSERT_TRUE(saver.waitForReadyRead(20'000)) << "the saving program did not start";
            QTest::qSleep(std::uniform_int_distribution<int>(0, 60)(rng));
            ASSERT_EQ(saver.state(), QProcess::Running)
                << saver.readAllStandardError().toStdString();
            midSave += insideASave(saver.processId(), laid.folder());
            saver.kill(); // SIGKILL
            saver.waitForFinished();
            ++kills;
        }
        EXPECT_GE(kills, run.kills / 6);
        std::cout << nameOf(run.layout) << ": " << kills << " kills\n";

        // The next start, in the real window, finds the file whole and saves as usual.
        platform::setSystemHostsPath(laid.path());
        window = std::make_unique<TForm1>();
        boxes.take(); // an undone save is said so
        click("ButtonSeQingWangZhiShanChu");
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_EQ(laid.entries(), laid.ownEntries());
        EXPECT_EQ(journals(), QStringList());
        window.reset();
    }
    EXPECT_GT(midSave, 0) << "no kill landed inside a save; the test proved nothing";
    std::cout << midSave << " kills inside a save, " << changedAfterKill
              << " followed by another program's change\n";
}

} // namespace
