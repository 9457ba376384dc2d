#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using CrashSafety = WindowFixture;

// Makes what a killed save left behind look old, as it would be by the next start of the
// program; returns how many of them were new.
int ageLeftovers(const TempHosts& hosts) {
    constexpr time_t kLongAgo = 1'000'000'000;
    int fresh = 0;
    for (const QString& name : hosts.entries()) {
        const QByteArray path = QFile::encodeName(hosts.dirPath() + QLatin1Char('/') + name);
        struct stat st {};
        if (name == QStringLiteral("hosts") || stat(path.constData(), &st) != 0 ||
            st.st_mtime == kLongAgo)
            continue;
        ++fresh;
        const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
        utimensat(AT_FDCWD, path.constData(), times, 0);
    }
    return fresh;
}

// The program is killed outright at random moments while it saves a large hosts file, a few
// hundred times: the file is always the old content or the new, whole, never a mix or a part.
TEST_F(CrashSafety, AKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
    std::string base;
    for (int i = 0; i < 60000; ++i)
        base += "0.0.0.0 host-" + std::to_string(i) + ".blocked.example\r\n";
    hosts.write(base);
    const QRegularExpression addedLine(
        QStringLiteral("^0\\.0\\.0\\.0 crash-test-\\d+-\\d+\\.example\\r\\n$"));

    std::mt19937 rng(12345);
    QElapsedTimer clock;
    clock.start();
    int kills = 0, midSave = 0;
    while (kills < 300 && clock.elapsed() < 90'000) {
        // The saver only ever adds one line to what it found, or takes it away again.
        const std::string before = hosts.read();
        QProcess saver;
        saver.start(QString::fromUtf8(VELMORA_SAVE_LOOP), {hosts.path()});
        ASSERT_TRUE(saver.waitForStarted());
        ASSERT_TRUE(saver.waitForReadyRead(20'000)) << "the saving program did not start";
        QTest::qSleep(std::uniform_int_distribution<int>(0, 60)(rng));
        ASSERT_EQ(saver.state(), QProcess::Running) << saver.readAllStandardError().toStdString();
        saver.kill(); // SIGKILL
        saver.waitForFinished();
        ++kills;

        const std::string now = hosts.read();
        const bool old = now == before;
        const bool added =
            now.size() > before.size() && now.compare(0, before.size(), before) == 0 &&
            addedLine.match(QString::fromStdString(now.substr(before.size()))).hasMatch();
        ASSERT_TRUE(old || added) << "after kill " << kills << " the file holds " << now.size()
                                  << " bytes";
        midSave += ageLeftovers(hosts) > 0; // a temporary file shows it died inside a save
    }
    EXPECT_GE(kills, 50);
    EXPECT_GT(midSave, 0) << "no kill landed inside a save; the test proved nothing";

    // The next save clears what the killed ones left behind.
    open();
    click("ButtonSeQingWangZhiShanChu");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
    std::cout << kills << " kills, " << midSave << " inside a save\n";
}

} // namespace
