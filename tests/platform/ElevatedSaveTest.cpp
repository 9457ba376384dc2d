#include "ElevatedSave.h"

#include "FileTestSupport.h"
#include "HelperProtocol.h"
#include "TempHosts.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::ElevatedSaver;
using platform::FileOutcome;
using platform::FileState;
using platform::FileStatus;

FileState stateOf(const QString& path) {
    return readFile(path).outcome.state;
}

// The helper's side of the pipe, driven by a test: started as the test build of the helper.
class Helper : public ::testing::Test {
protected:
    // The helper, started through a shell that counts how often it was started.
    std::vector<std::string> countedHelper() const {
        return {"/bin/sh",
                "-c",
                "echo started >> \"$1\"; exec \"$2\" \"$3\"",
                "sh",
                native(hosts.dirPath() + QStringLiteral("/../starts-") +
                       QFileInfo(hosts.dirPath()).fileName()),
                VELMORA_TEST_HELPER,
                native(hosts.path())};
    }
    int starts() const {
        const std::string log =
            TempHosts::readFile(hosts.dirPath() + QStringLiteral("/../starts-") +
                                QFileInfo(hosts.dirPath()).fileName());
        return log == "<unreadable>" ? 0
                                     : static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    void TearDown() override {
        QFile::remove(hosts.dirPath() + QStringLiteral("/../starts-") +
                      QFileInfo(hosts.dirPath()).fileName());
    }

    TempHosts hosts;
};

using platform::protocol::frameHeader;
using platform::protocol::requestEnd;
using platform::protocol::requestHeader;

platform::ContentDigest digestOf(std::string_view bytes) {
    platform::DigestBuilder digest;
    digest.add(bytes);
    return digest.result();
}

// A whole request, as the window sends it.
std::string requestFor(const FileState& expected, const std::string& content) {
    return requestHeader(expected) + frameHeader(static_cast<std::uint32_t>(content.size())) +
           content + requestEnd(digestOf(content));
}

TEST_F(Helper, SavesEveryRequestAndStaysForTheWindowsLife) {
    hosts.write("0.0.0.0 a\n");
    ElevatedSaver saver(countedHelper());
    for (const std::string content : {"0.0.0.0 a\r\n0.0.0.0 b\r\n", "0.0.0.0 b\r\n"}) {
        const FileOutcome out = saver.save(stateOf(hosts.path()), bytesOf(content), nullptr);
        ASSERT_EQ(out.status, FileStatus::Done) << platform::errorText(out.error);
        EXPECT_EQ(hosts.read(), content);
        EXPECT_EQ(out.state, stateOf(hosts.path()));
    }
    EXPECT_EQ(starts(), 1) << "asked once";
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

TEST_F(Helper, RefusesAFileThatChangedAndAnswersWithTheReason) {
    hosts.write("0.0.0.0 a\n");
    ElevatedSaver saver(countedHelper());
    const FileState seen = stateOf(hosts.path());
    hosts.write("0.0.0.0 theirs\n");
    EXPECT_EQ(saver.save(seen, bytesOf("0.0.0.0 mine\r\n"), nullptr).status, FileStatus::Changed);
    EXPECT_EQ(hosts.read(), "0.0.0.0 theirs\n");

    // The helper goes on after a refusal, and says why it failed.
    QFile::remove(hosts.path());
    QDir().mkdir(hosts.path());
    const FileOutcome out = saver.save({}, bytesOf("x"), nullptr);
    EXPECT_EQ(out.status, FileStatus::NotRegular);
    EXPECT_EQ(out.kind, platform::FileKind::Directory);
    EXPECT_EQ(starts(), 1);
}

// Malformed, oversized or cut-off requests end the helper, and the file stays as it was, also
// one that is rewritten in place (here: hard-linked), whose content a request cut off half-way
// must never reach.
TEST_F(Helper, BadRequestsEndItAndWriteNothing) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "rewritten in place" : "replaced by a rename");
        TempHosts hosts;
        hosts.write("0.0.0.0 a\n");
        QStringList names{QStringLiteral("hosts")};
        if (linked) {
            const QString other = hosts.dirPath() + QStringLiteral("/other-name");
            ASSERT_EQ(link(QFile::encodeName(hosts.path()).constData(),
                           QFile::encodeName(other).constData()),
                      0);
            names << QStringLiteral("other-name");
        }
        const auto run = [&](const std::string& head, const std::string& body = {},
                             int times = 0, const QStringList& bound = {}) {
            QProcess helper;
            helper.start(QString::fromUtf8(VELMORA_TEST_HELPER), QStringList{hosts.path()} + bound);
            EXPECT_TRUE(helper.waitForStarted());
            helper.write(head.data(), static_cast<qint64>(head.size()));
            for (int i = 0; i < times && helper.state() == QProcess::Running; ++i) {
                helper.write(body.data(), static_cast<qint64>(body.size()));
                while (helper.bytesToWrite() > 0 && helper.waitForBytesWritten(-1)) {
                }
            }
            helper.closeWriteChannel();
            EXPECT_TRUE(helper.waitForFinished(120'000));
            return helper.exitCode();
        };
        const FileState seen = stateOf(hosts.path());
        const std::string content = "0.0.0.0 b\r\n";
        const std::string whole = requestFor(seen, content);
        const std::string frame = frameHeader(static_cast<std::uint32_t>(content.size())) + content;
        const struct {
            const char* name;
            std::string bytes;
        } cases[] = {
            {"not a request", "GET /etc/shadow HTTP/1.0\r\n\r\n"},
            {"a header cut short", requestHeader(seen).substr(0, 20)},
            {"a frame over its limit", requestHeader(seen) + std::string("\xFF\xFF\xFF\xFF", 4)},
            {"content cut off", requestHeader(seen) + frame.substr(0, 9)},
            {"no end", requestHeader(seen) + frame},
            {"an end cut short", whole.substr(0, whole.size() - 3)},
            {"a size that is not the content's",
             requestHeader(seen) + frame + requestEnd({content.size() + 1, digestOf(content).hash})},
            {"a digest that is not the content's",
             requestHeader(seen) + frame + requestEnd({content.size(), digestOf(content).hash ^ 1})},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run(c.bytes), 2);
            EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
            EXPECT_EQ(hosts.entries(), names);
        }
        // Frames within limits whose total passes the bound (1 GiB; here 1 MiB): it stops there.
        const std::uint32_t piece = 64u << 10;
        const std::string oneFrame = frameHeader(piece) + std::string(piece, 'x');
        EXPECT_EQ(run(requestHeader(seen), oneFrame, 17, {QStringLiteral("1048576")}), 2);
        EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
        EXPECT_EQ(hosts.entries(), names);

        EXPECT_EQ(run(""), 0) << "input closed at once: a clean end";
        EXPECT_EQ(run(whole), 0) << "the same request, whole, is saved";
        EXPECT_EQ(hosts.read(), content);
        EXPECT_TRUE(QDir(QString::fromStdString(platform::journalFolder())).isEmpty());
    }
}

// pkexec ends with 126 when the password dialog is dismissed: nothing changes, and the next
// save asks again.
TEST_F(Helper, DeclinedRightsChangeNothingAndTheNextSaveAsksAgain) {
    hosts.write("0.0.0.0 a\n");
    const QString log =
        hosts.dirPath() + QStringLiteral("/../declined-") + QFileInfo(hosts.dirPath()).fileName();
    ElevatedSaver saver({"/bin/sh", "-c", "echo asked >> \"$1\"; exit 126", "sh", native(log)});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr).status,
                  FileStatus::Declined);
        EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
    }
    EXPECT_EQ(TempHosts::readFile(log), "asked\nasked\n");
    QFile::remove(log);

    ElevatedSaver missing({"/nonexistent/velmora-hosts-helper"});
    EXPECT_EQ(missing.save(stateOf(hosts.path()), bytesOf("x"), nullptr).status,
              FileStatus::Failed);
    EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
}

} // namespace
