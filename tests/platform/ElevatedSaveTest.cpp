#include "ElevatedSaver.h"

#include "BytesReader.h"
#include "FileTestSupport.h"
#include "HelperProtocol.h"
#include "LaidOutHosts.h"
#include "TempHosts.h"
#include "WindowSignals.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

using namespace velmora;

namespace {

using files::FileOutcome;
using files::FileState;
using files::FileStatus;
using helper::ElevatedSaver;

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

using helper::protocol::frameHeader;
using helper::protocol::requestEnd;
using helper::protocol::requestHeader;

files::ContentDigest digestOf(std::string_view bytes) {
    files::DigestBuilder digest;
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
        ASSERT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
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
    EXPECT_EQ(out.kind, files::FileKind::Directory);
    EXPECT_EQ(starts(), 1);
}

// The window asks the helper to see to a save with the rights that was cut short. With nothing
// to see to, the answer is Done and nothing changes; the same helper goes on to save, asked for
// once.
TEST_F(Helper, RecoverAnswersDoneWhereNothingWasCutShort) {
    hosts.write("0.0.0.0 a\n");
    ElevatedSaver saver(countedHelper());
    for (int round = 0; round < 2; ++round) {
        const FileOutcome out = saver.recover(nullptr);
        ASSERT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
        EXPECT_FALSE(out.restored);
        EXPECT_EQ(out.keptOld, "");
        EXPECT_EQ(out.keptNew, "");
        const std::string content = round == 0 ? "0.0.0.0 a\n" : "0.0.0.0 b\r\n";
        EXPECT_EQ(hosts.read(), content);
        EXPECT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr).status,
                  FileStatus::Done);
    }
    EXPECT_EQ(starts(), 1) << "asked once";
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
}

// A window that stops half-way through a request (hung, or hostile) holds up no other save of
// the file, another user's window's or the administrator's own: the helper reads the whole
// request before its save takes the journal folder's lock.
TEST_F(Helper, AWindowThatStopsHalfWayHoldsUpNoOtherSave) {
    hosts.write("0.0.0.0 a\n");
    const FileState seen = stateOf(hosts.path());
    const std::string content = "0.0.0.0 never-finished\r\n";
    const std::string half = requestHeader(seen) +
                             frameHeader(static_cast<std::uint32_t>(content.size())) +
                             content.substr(0, content.size() / 2);
    int toHelper[2];
    ASSERT_EQ(pipe2(toHelper, O_CLOEXEC), 0);
    const QByteArray helperPath = VELMORA_TEST_HELPER;
    const QByteArray hostsPath = QFile::encodeName(hosts.path());
    const pid_t stalled = fork();
    ASSERT_GE(stalled, 0);
    if (stalled == 0) {
        dup2(toHelper[0], 0);
        dup2(open("/dev/null", O_WRONLY), 1);
        execl(helperPath.constData(), helperPath.constData(), hostsPath.constData(), nullptr);
        _exit(127);
    }
    close(toHelper[0]);
    ASSERT_EQ(write(toHelper[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // Once the helper has taken every byte, it waits for the rest.
    for (int waited = 0, left = 1; left > 0 && waited < 10'000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ioctl(toHelper[1], FIONREAD, &left), 0);
    }

    std::mutex mutex;
    std::condition_variable ended;
    std::optional<FileOutcome> other;
    std::thread save([&] {
        FileOutcome out =
            files::saveHostsFile(native(hosts.path()), seen, bytesOf("0.0.0.0 another-save\r\n"));
        const std::lock_guard lock(mutex);
        other = std::move(out);
        ended.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        inTime = ended.wait_for(lock, std::chrono::seconds(10), [&] { return other.has_value(); });
    }
    // Whatever came of it, the stalled helper goes, and with it any lock it held.
    kill(stalled, SIGKILL);
    waitpid(stalled, nullptr, 0);
    close(toHelper[1]);
    save.join();
    EXPECT_TRUE(inTime) << "the save waited for a window that had stopped";
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->status, FileStatus::Done) << files::errorText(other->error);
    EXPECT_EQ(hosts.read(), "0.0.0.0 another-save\r\n");
}

// Malformed, oversized or cut-off requests end the helper, and the file stays as it was, also
// one that is rewritten in place (here: hard-linked), whose content a request cut off half-way
// must never reach.
// The helper speaks only for a window that no other process of the user can reach: one that a
// debugger or another program traces, or that has become dumpable (its pipes then open to any
// process of the user), is not served, from its start or from the request it makes once so.
TEST_F(Helper, ServesOnlyAWindowNoOtherProcessCanReach) {
    hosts.write("0.0.0.0 a\n");
    enum class Window {
        Private,
        Dumpable,
        Traced,
        DumpableAfterItsFirstRequest,
        DumpableBeforeItAsksForASave,
    };
    const struct {
        const char* name;
        Window window;
        int answers;
        int status;
    } cases[] = {
        {"a window no one else can reach", Window::Private, 2, 0},
        {"a dumpable window", Window::Dumpable, 0, 4},
        {"a window traced by another process", Window::Traced, 0, 4},
        {"a window made dumpable after its first request", Window::DumpableAfterItsFirstRequest, 1,
         4},
        {"a window made dumpable, then asking for a save", Window::DumpableBeforeItAsksForASave, 1,
         4},
    };
    const FileState seen = readFile(hosts.path()).outcome.state;
    const std::string path = native(hosts.path());
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window: a child of the test (as root, one that runs as another user, since the
        // administrator's own processes are hidden whether dumpable or not), which starts the
        // helper, asks it twice to see to a save cut short, and tells what came back.
        const pid_t window = fork();
        ASSERT_GE(window, 0);
        if (window == 0) {
            if (c.window == Window::Traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(100);
            if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
                _exit(101);
            prctl(PR_SET_DUMPABLE, c.window == Window::Dumpable ? 1 : 0, 0, 0, 0);
            int toHelper[2], fromHelper[2];
            if (pipe2(toHelper, O_CLOEXEC) != 0 || pipe2(fromHelper, O_CLOEXEC) != 0)
                _exit(102);
            const pid_t helper = fork();
            if (helper == 0) {
                dup2(toHelper[0], 0);
                dup2(fromHelper[1], 1);
                execl(VELMORA_TEST_HELPER, VELMORA_TEST_HELPER, "--private-window", path.c_str(),
                      static_cast<char*>(nullptr));
                _exit(103);
            }
            close(toHelper[0]);
            close(fromHelper[1]);
            int answers = 0;
            for (int request = 0; request < 2; ++request) {
                const bool save = request == 1 && c.window == Window::DumpableBeforeItAsksForASave;
                if (request == 1 && (c.window == Window::DumpableAfterItsFirstRequest || save))
                    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
                const std::string recover =
                    save ? requestFor(seen, "0.0.0.0 b\n") : helper::protocol::recoverRequest();
                if (write(toHelper[1], recover.data(), recover.size()) !=
                    static_cast<ssize_t>(recover.size()))
                    break;
                FileOutcome answer;
                if (!helper::protocol::readAnswer(
                        [&](void* to, std::size_t size) {
                            return read(fromHelper[0], to, size) == static_cast<ssize_t>(size);
                        },
                        answer))
                    break;
                ++answers;
            }
            close(toHelper[1]);
            int status = 0;
            while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(status) ? answers * 16 + WEXITSTATUS(status) : 104);
        }
        int status = 0;
        for (;;) {
            ASSERT_EQ(waitpid(window, &status, 0), window);
            if (!WIFSTOPPED(status))
                break;
            // Traced: each signal the window gets stops it until its tracer lets it go on.
            ptrace(PTRACE_CONT, window, nullptr,
                   reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) / 16, c.answers);
        EXPECT_EQ(WEXITSTATUS(status) % 16, c.status);
    }
    EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
}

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
        const auto run = [&](const std::string& head, const std::string& body = {}, int times = 0,
                             const QStringList& bound = {}, const std::string& tail = {}) {
            QProcess helper;
            helper.start(QString::fromUtf8(VELMORA_TEST_HELPER), QStringList{hosts.path()} + bound);
            EXPECT_TRUE(helper.waitForStarted());
            helper.write(head.data(), static_cast<qint64>(head.size()));
            for (int i = 0; i < times && helper.state() == QProcess::Running; ++i) {
                helper.write(body.data(), static_cast<qint64>(body.size()));
                while (helper.bytesToWrite() > 0 && helper.waitForBytesWritten(-1)) {
                }
            }
            if (helper.state() == QProcess::Running)
                helper.write(tail.data(), static_cast<qint64>(tail.size()));
            helper.closeWriteChannel();
            EXPECT_TRUE(helper.waitForFinished(120'000));
            return helper.exitCode();
        };
        const FileState seen = stateOf(hosts.path());
        const std::string content = "0.0.0.0 b\r\n";
        const std::string whole = requestFor(seen, content);
        const std::string frame = frameHeader(static_cast<std::uint32_t>(content.size())) + content;
        // A frame a byte over its limit, whole, with the end that matches it.
        const std::string tooBig(helper::protocol::kMaxFrame + 1, 'x');
        const struct {
            const char* name;
            std::string bytes;
        } cases[] = {
            {"not a request", "GET /etc/shadow HTTP/1.0\r\n\r\n"},
            {"a header cut short", requestHeader(seen).substr(0, 20)},
            {"a frame over its limit", requestHeader(seen) + std::string("\xFF\xFF\xFF\xFF", 4)},
            {"a frame a byte over its limit, then its end",
             requestHeader(seen) + frameHeader(static_cast<std::uint32_t>(tooBig.size())) + tooBig +
                 requestEnd(digestOf(tooBig))},
            {"content cut off", requestHeader(seen) + frame.substr(0, 9)},
            {"no end", requestHeader(seen) + frame},
            {"an end cut short", whole.substr(0, whole.size() - 3)},
            {"a size that is not the content's",
             requestHeader(seen) + frame +
                 requestEnd({content.size() + 1, digestOf(content).hash})},
            {"a digest that is not the content's",
             requestHeader(seen) + frame +
                 requestEnd({content.size(), digestOf(content).hash ^ 1})},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run(c.bytes), 2);
            EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
            EXPECT_EQ(hosts.entries(), names);
        }
        // Frames within limits whose total passes the bound (1 GiB; here 1 MiB), then the end that
        // matches them: it stops at the bound.
        const std::uint32_t piece = 64u << 10;
        const std::string oneFrame = frameHeader(piece) + std::string(piece, 'x');
        EXPECT_EQ(run(requestHeader(seen), oneFrame, 17, {QStringLiteral("1048576")},
                      requestEnd(digestOf(std::string(17 * piece, 'x')))),
                  2);
        EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
        EXPECT_EQ(hosts.entries(), names);

        EXPECT_EQ(run(""), 0) << "input closed at once: a clean end";
        EXPECT_EQ(run(whole), 0) << "the same request, whole, is saved";
        EXPECT_EQ(hosts.read(), content);
        // The bound is on each request, not on all one helper serves: two within it, over it
        // together, are both read whole and answered (the second Changed, expecting the file the
        // first replaced).
        const std::string big(600 << 10, 'x');
        const FileState saved = stateOf(hosts.path());
        const int twoRequests = run(requestFor(saved, big) + requestFor(saved, big), {}, 0,
                                    {QStringLiteral("1048576")});
        EXPECT_EQ(twoRequests, 0) << "the second request taken for one over the bound";
        EXPECT_TRUE(hosts.read() == big);
        EXPECT_TRUE(QDir(QString::fromStdString(files::journalFolder())).isEmpty());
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
}

// A helper that cannot run is never the user's refusal, which pkexec's 126 and 127 are: it is
// NotStarted, with the program and the reason. pkexec answers 127 also when it cannot run the
// program it is given, so the helper is seen to be there before pkexec is started.
TEST_F(Helper, AHelperThatCannotStartIsNotStartedNeverDeclined) {
    hosts.write("0.0.0.0 a\n");
    QTemporaryDir programs;
    const std::string asked = native(programs.filePath(QStringLiteral("asked")));
    // Stands in for pkexec: as when the user is not authorized.
    const std::string pkexec = native(programs.filePath(QStringLiteral("pkexec")));
    TempHosts::writeFile(QString::fromStdString(pkexec),
                         "#!/bin/sh\necho asked >> \"" + asked + "\"\nexit 127\n");
    QFile::setPermissions(QString::fromStdString(pkexec),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Stands in for pkexec failing in a way of its own, before it runs the helper.
    QDir(programs.path()).mkdir(QStringLiteral("failing"));
    const std::string failingPkexec = native(programs.filePath(QStringLiteral("failing/pkexec")));
    TempHosts::writeFile(QString::fromStdString(failingPkexec), "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(QString::fromStdString(failingPkexec),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string notRunnable = native(programs.filePath(QStringLiteral("not-runnable")));
    TempHosts::writeFile(QString::fromStdString(notRunnable), "#!/bin/sh\nexit 0\n");
    const std::string missing = "/nonexistent/velmora-hosts-helper";
    const std::string folder = native(programs.path());
    const std::string cannotExec = native(programs.filePath(QStringLiteral("no-interpreter")));
    TempHosts::writeFile(QString::fromStdString(cannotExec), "#!/nonexistent/sh\nexit 0\n");
    QFile::setPermissions(QString::fromStdString(cannotExec),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct {
        const char* name;
        std::vector<std::string> command;
        FileStatus status;
        int error;
        std::string program;
        bool pkexecRan;
    } cases[] = {
        {"a program that is not there", {missing}, FileStatus::NotStarted, ENOENT, missing, false},
        {"a program that cannot be run",
         {notRunnable},
         FileStatus::NotStarted,
         EACCES,
         notRunnable,
         false},
        {"pkexec, its helper not there",
         {pkexec, missing},
         FileStatus::NotStarted,
         ENOENT,
         missing,
         false},
        {"pkexec, its helper not runnable",
         {pkexec, notRunnable},
         FileStatus::NotStarted,
         EACCES,
         notRunnable,
         false},
        {"pkexec, its helper a folder",
         {pkexec, folder},
         FileStatus::NotStarted,
         EACCES,
         folder,
         false},
        {"a program the system cannot start",
         {cannotExec},
         FileStatus::NotStarted,
         ENOENT,
         cannotExec,
         false},
        {"pkexec, the user not authorized",
         {pkexec, VELMORA_TEST_HELPER, native(hosts.path())},
         FileStatus::Declined,
         0,
         "",
         true},
        {"pkexec, its dialog dismissed",
         {"/bin/sh", "-c", "exit 126"},
         FileStatus::Declined,
         0,
         "",
         false},
        {"a helper that ends before its answer",
         {"/bin/sh", "-c", "exit 1"},
         FileStatus::NotStarted,
         EIO,
         "/bin/sh",
         false},
        {"pkexec, ended before the helper's answer",
         {failingPkexec, VELMORA_TEST_HELPER, native(hosts.path())},
         FileStatus::NotStarted,
         EIO,
         VELMORA_TEST_HELPER,
         false},
        {"a helper killed before its answer",
         {"/bin/sh", "-c", "kill -KILL $$"},
         FileStatus::NotStarted,
         EIO,
         "/bin/sh",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElevatedSaver saver(c.command);
        for (const bool recover : {false, true}) {
            SCOPED_TRACE(recover ? "recover" : "save");
            const FileOutcome out =
                recover ? saver.recover(nullptr)
                        : saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr);
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.error, c.error) << files::errorText(out.error);
            EXPECT_EQ(out.failedPath, c.program);
            EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
        }
        EXPECT_EQ(QFile::exists(QString::fromStdString(asked)), c.pkexecRan)
            << "pkexec asks for a password only for a helper that is there";
        QFile::remove(QString::fromStdString(asked));
    }
}

} // namespace

namespace {

// Which signals a process ignores and blocks, from what the kernel shows of it.
struct SignalMasks {
    unsigned long long ignored = ~0ull, blocked = ~0ull;
};
SignalMasks masksIn(const std::string& status) {
    SignalMasks masks;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("SigIgn:"))
            masks.ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.starts_with("SigBlk:"))
            masks.blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    return masks;
}
constexpr unsigned long long bit(int signal) {
    return 1ull << (signal - 1);
}

// The window ignores broken pipes and file-size signals and blocks the terminating ones for
// itself; what it starts (pkexec, and through it the helper) gets the default handling, and
// nothing blocked.
TEST_F(Helper, StartsWithTheDefaultSignalHandling) {
    const AsTheWindowHandlesSignals window;
    hosts.write("0.0.0.0 a\n");
    const QString log =
        hosts.dirPath() + QStringLiteral("/../signals-") + QFileInfo(hosts.dirPath()).fileName();
    // The started program itself keeps its status: a shell would clear the mask on its own.
    ElevatedSaver saver({"/bin/cp", "/proc/self/status", native(log)});
    EXPECT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr).status,
              FileStatus::NotStarted)
        << "it ended without an answer";
    const SignalMasks masks = masksIn(TempHosts::readFile(log));
    ASSERT_NE(masks.blocked, ~0ull) << "no status was kept";
    QFile::remove(log);
    EXPECT_EQ(masks.ignored & (bit(SIGPIPE) | bit(SIGXFSZ)), 0u);
    EXPECT_EQ(masks.blocked, 0u);
}

// The fields of /proc/PID/stat after the program's name, from the third on.
std::vector<std::string> statFields(pid_t pid) {
    const std::string stat = TempHosts::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// The window may run at a low priority or with a small stack (another program of the user's can
// set both on it while it runs) and may have been started from a terminal: the helper it starts
// takes neither priority nor stack, and the terminal's stop key does not stop it half-way
// through a copy.
TEST_F(Helper, NoTerminalStopsItAndNoLowPriorityItInheritsHoldsItBack) {
    hosts.write("0.0.0.0 a\n");
    int toHelper[2];
    ASSERT_EQ(pipe2(toHelper, O_CLOEXEC), 0);
    const QByteArray helperPath = VELMORA_TEST_HELPER;
    const QByteArray hostsPath = QFile::encodeName(hosts.path());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toHelper[0], 0);
        setpgid(0, 0); // not orphaned, where the kernel would drop the stop whatever the helper did
        setpriority(PRIO_PROCESS, 0, 19);
        const sched_param idle{};
        sched_setscheduler(0, SCHED_IDLE, &idle);
        const rlimit stack{256 << 10, RLIM_INFINITY};
        setrlimit(RLIMIT_STACK, &stack);
        execl(helperPath.constData(), helperPath.constData(), hostsPath.constData(), nullptr);
        _exit(127);
    }
    close(toHelper[0]);
    // Ready for its request once it holds the terminating signals.
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);
    for (int i = 0; i < 500 && (masksIn(TempHosts::readFile(status)).blocked & bit(SIGTERM)) == 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> fields = statFields(pid);
    const std::string limits = TempHosts::readFile(QStringLiteral("/proc/%1/limits").arg(pid));
    kill(pid, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int waited = 0;
    const pid_t stopped = waitpid(pid, &waited, WNOHANG | WUNTRACED);
    kill(pid, SIGCONT);
    close(toHelper[1]); // no request: it ends
    waitpid(pid, &waited, 0);

    EXPECT_EQ(stopped, 0) << "the terminal's stop stopped it";
    ASSERT_GE(fields.size(), 39u);
    if (geteuid() == 0) { // only the administrator may raise a priority, as the helper is
        EXPECT_EQ(fields[16], "0") << "nice";
        EXPECT_EQ(fields[38], std::to_string(SCHED_OTHER)) << "scheduling policy";
    }
    const auto stackLine = limits.find("Max stack size");
    ASSERT_NE(stackLine, std::string::npos);
    std::istringstream stackLimits(limits.substr(stackLine + 14));
    unsigned long long soft = 0;
    stackLimits >> soft;
    EXPECT_GE(soft, 8ull << 20) << "stack";
}

// Each start opens two pipes: whatever becomes of the helper (refused, ended at once, never
// started), the window keeps no end of them once it is gone, and the helper gets its own two
// ends as input and output and no other descriptor of the window's.
TEST_F(Helper, TheHelperGetsItsPipesAloneAndTheWindowKeepsNoEndOfThem) {
    hosts.write("0.0.0.0 a\n");
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    };
    QTemporaryDir programs;
    const std::string cannotExec = native(programs.filePath(QStringLiteral("no-interpreter")));
    TempHosts::writeFile(QString::fromStdString(cannotExec), "#!/nonexistent/sh\nexit 0\n");
    QFile::setPermissions(QString::fromStdString(cannotExec),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::vector<std::string> commands[] = {
        {"/bin/sh", "-c", "exit 1"},
        {"/bin/sh", "-c", "exit 126"},
        {cannotExec},
        countedHelper(),
    };
    // What any program the window starts inherits (what the window was itself given), and its
    // input and output.
    std::string inherited;
    for (const QString& name :
         QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System, QDir::Name)) {
        const int fd = name.toInt();
        if (fd <= 1 || (fcntl(fd, F_GETFD) >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0))
            inherited += name.toStdString() + "\n";
    }
    const auto before = openDescriptors();
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        ElevatedSaver saver(command);
        saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr);
        saver.recover(nullptr);
    }
    EXPECT_EQ(openDescriptors(), before);

    // A shell keeps descriptors of its own: what it runs (as pkexec runs the helper) is looked at.
    const QString pidFile = programs.filePath(QStringLiteral("pid"));
    ElevatedSaver saver({"/bin/sh", "-c", "echo $$ > \"$0\"; exec /bin/sleep 1", native(pidFile)});
    QString helperHas;
    saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), [&] {
        const QString proc = QStringLiteral("/proc/") +
                             QString::fromStdString(TempHosts::readFile(pidFile)).trimmed();
        if (helperHas.isEmpty() && QFileInfo(proc + QStringLiteral("/exe"))
                                       .symLinkTarget()
                                       .endsWith(QStringLiteral("sleep")))
            for (const QString& name : QDir(proc + QStringLiteral("/fd"))
                                           .entryList(QDir::Files | QDir::System, QDir::Name))
                helperHas += name + QLatin1Char('\n');
    });
    EXPECT_EQ(helperHas.toStdString(), inherited);
}

// While pkexec asks for the password the helper reads nothing and answers nothing: the window
// is kept responsive all along, with a request that fits in the pipe and with one that does
// not.
TEST_F(Helper, TheWindowIsServedWhileTheHelperIsSlowToReadOrToAnswer) {
    hosts.write("0.0.0.0 a\n");
    const std::string large = std::string(300 * 1024, '#') + "\r\n0.0.0.0 b\r\n";
    for (const std::string& content : {std::string("0.0.0.0 b\r\n"), large}) {
        SCOPED_TRACE(content.size());
        ElevatedSaver saver({"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$1\"", VELMORA_TEST_HELPER,
                             native(hosts.path())});
        QElapsedTimer timer;
        timer.start();
        qint64 last = 0, longest = 0;
        const auto served = [&] {
            longest = std::max(longest, timer.elapsed() - last);
            last = timer.elapsed();
        };
        const FileOutcome out = saver.save(stateOf(hosts.path()), bytesOf(content), served);
        served();
        EXPECT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
        EXPECT_EQ(hosts.read(), content);
        EXPECT_LT(longest, 500) << "the window went unserved that long (ms)";
    }
}

// A helper that answered and is gone since is told as gone; the one started at the next save is
// a new one, whose refusal is the user's again.
TEST_F(Helper, AHelperStartedAgainAfterTheLastOneWasGoneIsANewOne) {
    hosts.write("0.0.0.0 a\n");
    const QString pidFile = hosts.dirPath() + QStringLiteral("/helper-pid");
    // Started once; asked again, the password dialog is dismissed.
    ElevatedSaver saver(
        {"/bin/sh", "-c",
         "if [ -e \"$0\" ]; then exit 126; fi; echo $$ > \"$0\"; exec \"$1\" \"$2\"",
         native(pidFile), VELMORA_TEST_HELPER, native(hosts.path())});
    ASSERT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr).status,
              FileStatus::Done);
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(TempHosts::readFile(pidFile))), SIGKILL), 0);
    const FileOutcome gone = saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 c\r\n"), nullptr);
    EXPECT_EQ(gone.status, FileStatus::Failed);
    EXPECT_EQ(gone.error, EPIPE);
    EXPECT_EQ(gone.failedPath, "");
    EXPECT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 d\r\n"), nullptr).status,
              FileStatus::Declined);
    EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
}

// Once the saver is gone, or a request was cut short (the window's source of bytes failed), the
// helper has ended: the file stays as it was, and the next save starts a new one.
TEST_F(Helper, TheHelperHasEndedOnceTheSaverIsGoneOrARequestWasCutShort) {
    hosts.write("0.0.0.0 a\n");
    const QString pidFile =
        hosts.dirPath() + QStringLiteral("/../helper-pid-") + QFileInfo(hosts.dirPath()).fileName();
    const auto helperPid = [&] {
        return static_cast<pid_t>(std::stol(TempHosts::readFile(pidFile)));
    };
    const auto ended = [](pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; };
    pid_t second = 0;
    {
        ElevatedSaver saver({"/bin/sh", "-c", "echo $$ > \"$0\"; exec \"$1\" \"$2\"",
                             native(pidFile), VELMORA_TEST_HELPER, native(hosts.path())});
        ASSERT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr).status,
                  FileStatus::Done);
        const pid_t first = helperPid();
        int pieces = 0;
        const files::ChunkSource failing = [&](std::string_view& chunk) {
            if (++pieces > 1)
                throw std::runtime_error("no more");
            chunk = "0.0.0.0 c\r\n";
            return true;
        };
        EXPECT_THROW(saver.save(stateOf(hosts.path()), failing, nullptr), std::runtime_error);
        EXPECT_TRUE(ended(first));
        EXPECT_EQ(hosts.read(), "0.0.0.0 b\r\n");
        EXPECT_EQ(saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 d\r\n"), nullptr).status,
                  FileStatus::Done);
        second = helperPid();
        EXPECT_NE(second, first);
    }
    EXPECT_TRUE(ended(second));
    EXPECT_EQ(hosts.read(), "0.0.0.0 d\r\n");
    QFile::remove(pidFile);
}

// A program of the user's named pkexec, first on the search path, is never the one that asks
// for the administrator's password: pkexec is started by its absolute path, nothing is searched.
TEST_F(Helper, PkexecIsStartedByItsPathNeverSearchedFor) {
    helper::setElevatedSaveCommand({});
    EXPECT_EQ(helper::elevatedSaveCommand().front(), "/usr/bin/pkexec");

    hosts.write("0.0.0.0 a\n");
    const QString marker = hosts.dirPath() + QStringLiteral("/fake-pkexec-ran");
    const QString fake = hosts.dirPath() + QStringLiteral("/pkexec");
    TempHosts::writeFile(fake, "#!/bin/sh\necho ran > \"" + native(marker) + "\"\nexit 0\n");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(hosts.dirPath()) + ':' + path);
    // Nor is the current folder searched, where a relative name would find it.
    const QString folder = QDir::currentPath();
    QDir::setCurrent(hosts.dirPath());
    ElevatedSaver saver({"pkexec", VELMORA_TEST_HELPER, native(hosts.path())});
    const FileOutcome out = saver.save(stateOf(hosts.path()), bytesOf("0.0.0.0 b\r\n"), nullptr);
    QDir::setCurrent(folder);
    qputenv("PATH", path);
    EXPECT_EQ(out.status, FileStatus::NotStarted);
    EXPECT_EQ(out.error, ENOENT);
    EXPECT_FALSE(QFile::exists(marker)) << "the program found on the search path was started";
    EXPECT_EQ(hosts.read(), "0.0.0.0 a\n");
}

} // namespace

namespace {

// pkexec hands the helper the caller's resource limits. A memory or file-size limit that the
// user set must not cut a save short, above all not one that rewrites the file in place.
TEST_F(Helper, LimitsItInheritsCannotCutASaveShort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    hosts.write("0.0.0.0 a\n");
    ASSERT_EQ(link(QFile::encodeName(hosts.path()).constData(),
                   QFile::encodeName(hosts.dirPath() + QStringLiteral("/other-name")).constData()),
              0);
    // A small frame, then one of the largest: the second does not fit in the limited memory.
    const std::string small(512 << 10, 's'), large(16 << 20, 'l');
    files::DigestBuilder digest;
    digest.add(small);
    digest.add(large);
    const std::string request = requestHeader(stateOf(hosts.path())) + frameHeader(small.size()) +
                                small + frameHeader(large.size()) + large +
                                requestEnd(digest.result());
    QProcess helper;
    helper.setChildProcessModifier([] {
        const rlimit memory{7100 << 10, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &memory);
        const rlimit fileSize{4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    helper.start(QString::fromUtf8(VELMORA_TEST_HELPER), {hosts.path()});
    ASSERT_TRUE(helper.waitForStarted());
    helper.write(request.data(), static_cast<qint64>(request.size()));
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(60'000));
    const QByteArray output = helper.readAllStandardOutput();
    const std::string answer(output.constData(), static_cast<std::size_t>(output.size()));
    FileOutcome out;
    EXPECT_TRUE(helper::protocol::readAnswer(BytesReader(answer), out));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(out.status, FileStatus::Done) << files::errorText(out.error);
    EXPECT_TRUE(hosts.read() == small + large);
#endif
}

} // namespace

namespace {

// The helper killed outright at random moments, many times over, in every layout: after each
// kill and the next start's read (as the administrator), the file is the old one or the new
// one, whole, and nothing of ours is left beside it or in the journal folder.
// Starts the test helper on the hosts file and writes the request to it from a thread of its
// own; killAfter: SIGKILL after that long, or none to let it answer and end. How long it ran.
std::chrono::microseconds runHelper(const QString& hostsFile, const std::string& request,
                                    std::optional<std::chrono::microseconds> killAfter,
                                    const std::function<void(pid_t)>& beforeTheKill = {}) {
    int toHelper[2];
    if (pipe2(toHelper, O_CLOEXEC) != 0)
        return {};
    const QByteArray helperPath = VELMORA_TEST_HELPER;
    const QByteArray hostsPath = QFile::encodeName(hostsFile);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toHelper[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(helperPath.constData(), helperPath.constData(), hostsPath.constData(), nullptr);
        _exit(127);
    }
    close(toHelper[0]);
    std::thread writer([fd = toHelper[1], &request, close = !killAfter] {
        for (std::string_view rest = request; !rest.empty();) {
            const ssize_t n = write(fd, rest.data(), rest.size());
            if (n <= 0)
                break; // the helper is gone
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (close)
            ::close(fd); // the helper answers, sees the end and ends
    });
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        if (beforeTheKill)
            beforeTheKill(pid);
        kill(pid, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
    const auto ran = std::chrono::steady_clock::now() - started;
    writer.join();
    if (killAfter)
        close(toHelper[1]);
    return std::chrono::duration_cast<std::chrono::microseconds>(ran);
}

// The helper killed outright at random moments, many times over, in every layout: after each
// kill and the next start's read (as the administrator), the file is the old one or the new
// one, whole, and nothing of ours is left beside it or in the journal folder.
TEST(HelperKilled, TheFileIsTheOldOneOrTheNewOneWholeAndNothingOfOursIsLeft) {
    std::string base;
    for (int i = 0; i < 60000; ++i)
        base += "0.0.0.0 host-" + std::to_string(i) + ".blocked.example\r\n";
    const std::string added = base + "0.0.0.0 killed-helper.example\r\n";
    std::signal(SIGPIPE, SIG_IGN); // a helper killed while it is written to
    int inside = 0;
    int changedAfterKill = 0;
    for (const Layout layout :
         {Layout::Plain, Layout::HardLinked, Layout::BindMounted, Layout::FolderTakesNoNewFile}) {
        SCOPED_TRACE(nameOf(layout));
        LaidOutHosts hosts(layout, base);
        if (!hosts.ok())
            continue; // a mount or an immutable folder needs the administrator
        std::mt19937 rng(static_cast<unsigned>(layout) + 1);
        // How long a whole save takes here, start to end (a build with sanitizers, a loaded
        // machine): the kills fall anywhere in it.
        const std::chrono::microseconds whole =
            runHelper(hosts.path(), requestFor(readFile(hosts.path()).outcome.state, added), {});
        ASSERT_TRUE(hosts.read() == added) << "the helper did not save";
        QElapsedTimer clock;
        clock.start();
        for (int kills = 0; kills < 60 && clock.elapsed() < 15'000; ++kills) {
            // Where the kill left a journal beside a whole file, another program changes the
            // file in place before the next start, which must keep that change.
            const std::string left = hosts.read();
            if (!journals().isEmpty() && (left == base || left == added)) {
                const std::string theirs = left + "172.17.0.5 db\r\n";
                TempHosts::writeFile(hosts.path(), theirs);
                const FileRead kept = readFile(hosts.path());
                ASSERT_EQ(kept.outcome.status, FileStatus::Done);
                ASSERT_TRUE(kept.bytes == theirs) << "after kill " << kills;
                for (const std::string& copy : {kept.outcome.keptOld, kept.outcome.keptNew})
                    QFile::remove(QString::fromStdString(copy));
                ++changedAfterKill;
                ASSERT_EQ(
                    files::saveHostsFile(native(hosts.path()), kept.outcome.state, bytesOf(base))
                        .status,
                    FileStatus::Done);
            }
            // The next start: its read sees to what the kill left, before anything else.
            const FileRead now = readFile(hosts.path());
            ASSERT_EQ(now.outcome.status, FileStatus::Done);
            ASSERT_TRUE(now.bytes == base || now.bytes == added)
                << "after kill " << kills << " the file holds " << now.bytes.size() << " bytes";
            ASSERT_EQ(hosts.entries(), hosts.ownEntries()) << "after kill " << kills;
            ASSERT_EQ(journals(), QStringList()) << "after kill " << kills;

            const std::chrono::microseconds delay(
                std::uniform_int_distribution<long long>(0, whole.count())(rng));
            runHelper(hosts.path(), requestFor(now.outcome.state, now.bytes == base ? added : base),
                      delay, [&](pid_t pid) { inside += insideASave(pid, hosts.folder()); });
        }
        const FileRead last = readFile(hosts.path());
        EXPECT_TRUE(last.bytes == base || last.bytes == added);
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
    }
    EXPECT_GT(inside, 0) << "no kill landed inside a save; the test proved nothing";
    EXPECT_GT(changedAfterKill, 0) << "no kill left a journal to test another program's change";
    std::cout << inside << " kills inside a save, " << changedAfterKill
              << " followed by another program's change\n";
}

} // namespace
