// What the next read makes of a save that was cut short: it acts only on a state it can prove
// (the save's new content whole, the old content whole, a copy cut short), and leaves anything
// else, another program's change, as it is, keeping the save's two contents beside the journal.
#include "HostsFile.h"

#include "AdminRights.h"
#include "ElevatedSaver.h"
#include "FileTestSupport.h"
#include "LaidOutHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

using files::FileOutcome;
using files::FileState;
using files::FileStatus;

const std::string kOld(2 << 20, 'o'); // more than one piece, so a copy can be cut between two
const std::string kNew(3 << 20, 'n');

QString journalFolderPath() {
    return QString::fromStdString(files::journalFolder());
}

// Runs the body in a child process and returns its exit status.
template <class Body> int inChild(Body body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What another program does to the file. One writes, in place, the start of the very content
// the save was to write; two keep the file's length, which is all some checks look at.
enum class Change {
    AppendInPlace,
    ReplaceByRename,
    WriteTheNewStartInPlace,
    ReplaceKeepingTheLength,
    Empty,
};

const char* what(Change change) {
    switch (change) {
    case Change::AppendInPlace:
        return "appended to";
    case Change::ReplaceByRename:
        return "replaced";
    case Change::WriteTheNewStartInPlace:
        return "partly rewritten in place";
    case Change::ReplaceKeepingTheLength:
        return "replaced by a file of the same length";
    case Change::Empty:
        return "emptied";
    }
    return "";
}

void changeByAnother(const QString& path, Change change) {
    const QByteArray file = QFile::encodeName(path);
    switch (change) {
    case Change::AppendInPlace:
    case Change::WriteTheNewStartInPlace: {
        QFile f(path);
        ASSERT_TRUE(
            f.open(change == Change::AppendInPlace ? QIODevice::Append : QIODevice::ReadWrite));
        if (change == Change::AppendInPlace)
            f.write("172.17.0.5 db\n");
        else
            f.write(kNew.data(), 1 << 20);
        return;
    }
    case Change::Empty:
        ASSERT_TRUE(QFile::resize(path, 0));
        return;
    case Change::ReplaceByRename:
    case Change::ReplaceKeepingTheLength:
        break;
    }
    const QString fresh = path + QStringLiteral(".container");
    std::string theirs = "127.0.0.1 localhost\n172.17.0.5 db\n";
    if (change == Change::ReplaceKeepingTheLength)
        theirs = TempHosts::readFile(path).replace(0, theirs.size(), theirs);
    TempHosts::writeFile(fresh, theirs);
    ASSERT_EQ(rename(QFile::encodeName(fresh).constData(), file.constData()), 0);
}

TEST(Journal, AnotherProgramsChangeAfterASaveWasCutShortIsKeptAndTheSavesContentsToo) {
    const struct {
        const char* step;
        Change change;
    } cases[] = {
        {"journal written", Change::AppendInPlace},
        {"copying", Change::AppendInPlace},
        {"copied", Change::AppendInPlace},
        {"journal written", Change::ReplaceByRename},
        {"copied", Change::ReplaceByRename},
        // Before the copy began: what looks like one cut short is not the save's.
        {"journal written", Change::WriteTheNewStartInPlace},
        // Cut to a length neither content had: each byte left is the old or the new one.
        {"copying", Change::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ended at ") + c.step + ", " + what(c.change));
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, c.step, kNew));
        changeByAnother(hosts.path(), c.change);
        const std::string theirs = hosts.read();

        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.bytes == theirs);
        EXPECT_TRUE(hosts.read() == theirs);
        EXPECT_FALSE(next.outcome.restored);
        ASSERT_FALSE(next.outcome.keptOld.empty());
        EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptOld)) == kOld);
        EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptNew)) == kNew);
        // Said once: the journal is gone, the copies stay where the administrator finds them.
        const FileRead after = readFile(hosts.path());
        EXPECT_TRUE(after.outcome.keptOld.empty());
        EXPECT_TRUE(after.bytes == theirs);
        for (const std::string& kept : {next.outcome.keptOld, next.outcome.keptNew})
            QFile::remove(QString::fromStdString(kept));
        EXPECT_EQ(journals(), QStringList());
    }
}

// A read killed while it keeps the save's two contents leaves no copy under a name of its
// own: the next read keeps them again, whole, and nothing else stays.
TEST(Journal, ACopyKeptForTheAdministratorIsWholeOrNotThere) {
    LaidOutHosts hosts(Layout::HardLinked, kOld);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
    changeByAnother(hosts.path(), Change::AppendInPlace);
    ASSERT_EQ(inChild([&] {
                  files::setSaveStepHook([](std::string_view reached) {
                      if (reached == "copies kept")
                          raise(SIGKILL);
                  });
                  readFile(hosts.path());
                  return 0;
              }),
              128 + SIGKILL);
    const FileRead next = readFile(hosts.path());
    ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
    ASSERT_FALSE(next.outcome.keptOld.empty());
    EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptOld)) == kOld);
    EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptNew)) == kNew);
    QStringList kept;
    for (const std::string& copy : {next.outcome.keptOld, next.outcome.keptNew})
        kept << QFileInfo(QString::fromStdString(copy)).fileName();
    kept.sort();
    EXPECT_EQ(journals().join(u' ').toStdString(), kept.join(u' ').toStdString());
    for (const std::string& copy : {next.outcome.keptOld, next.outcome.keptNew})
        QFile::remove(QString::fromStdString(copy));
}

// What befalls the journal: a flipped bit, or a disk that lost its end.
enum class Damage {
    OneByteOfTheOldContent,
    CutInsideItsHeader,
    CutInsideItsCopies,
    PhaseCleared,
    PhaseBeyondTheLast,
    TheFileItNamesChanged,
};

void damageJournal(Damage damage) {
    const QDir folder(journalFolderPath());
    const QStringList names = folder.entryList({QStringLiteral("in-place-*")}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    QFile journal(folder.filePath(names.front()));
    ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
    const QByteArray bytes = journal.readAll();
    const qsizetype at = bytes.indexOf(QByteArray(64, 'o'));
    ASSERT_GE(at, 0);
    switch (damage) {
    case Damage::OneByteOfTheOldContent:
        journal.seek(at + 100);
        journal.write("x");
        break;
    case Damage::CutInsideItsHeader:
        ASSERT_TRUE(journal.resize(40));
        break;
    case Damage::CutInsideItsCopies:
        ASSERT_TRUE(journal.resize(at + static_cast<qsizetype>(kOld.size()) + 100));
        break;
    case Damage::PhaseCleared: // the word after the magic and the kind
        journal.seek(12);
        journal.write(QByteArray(4, '\0'));
        break;
    case Damage::PhaseBeyondTheLast: { // a phase word of ours, one step past the in-place ones
        journal.seek(12);
        QByteArray phase = bytes.mid(12, 4);
        phase[0] = 3;
        journal.write(phase);
        break;
    }
    case Damage::TheFileItNamesChanged: // a byte of the inode number, after the device's
        journal.seek(24);
        journal.write(QByteArray(1, static_cast<char>(bytes[24] ^ 1)));
        break;
    }
}

TEST(Journal, ADamagedJournalIsNeverWrittenOverTheFileNorTakenForNothingAndHoldsNothingUp) {
    const struct {
        Damage damage;
        bool replacedSince; // by another program, after the save was cut short
        const char* what;
    } cases[] = {
        {Damage::OneByteOfTheOldContent, false, "one byte of the old content changed"},
        {Damage::OneByteOfTheOldContent, true, "one byte changed, the file replaced since"},
        {Damage::CutInsideItsHeader, false, "cut inside its header"},
        {Damage::CutInsideItsCopies, false, "cut inside the new content it keeps"},
        {Damage::PhaseCleared, false, "its phase cleared"},
        {Damage::PhaseBeyondTheLast, false, "a phase beyond its last"},
        {Damage::TheFileItNamesChanged, false, "the file it names changed in its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
        damageJournal(c.damage);
        if (c.replacedSince)
            changeByAnother(hosts.path(), Change::ReplaceByRename);
        const std::string torn = hosts.read();

        const FileRead reported = readFile(hosts.path());
        EXPECT_EQ(reported.outcome.status, FileStatus::Failed);
        EXPECT_EQ(reported.outcome.error, EIO) << files::errorText(reported.outcome.error);
        EXPECT_FALSE(reported.outcome.recordSetAside.empty());
        EXPECT_TRUE(reported.outcome.safetyCopy.empty()); // it is no copy of the file
        EXPECT_TRUE(reported.outcome.keptOld.empty());    // nothing unsound handed over as content
        EXPECT_TRUE(hosts.read() == torn);

        // The next read and save go on as usual; the damaged journal stays aside.
        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.bytes == torn);
        ASSERT_EQ(
            files::saveHostsFile(native(hosts.path()), next.outcome.state, bytesOf("a\n")).status,
            FileStatus::Done);
        EXPECT_EQ(hosts.read(), "a\n");
        EXPECT_EQ(
            journals(),
            QStringList{
                QFileInfo(QString::fromStdString(reported.outcome.recordSetAside)).fileName()});
        QFile::remove(QString::fromStdString(reported.outcome.recordSetAside));
    }
}

// A save cut short once its new file was named beside the hosts file: the next read removes that
// file only if it is the very one the save made. Another program's file put under that name
// since is left as it is.
TEST(Journal, OnlyTheNewFileTheSaveMadeIsRemovedFromBesideTheHostsFile) {
    LaidOutHosts hosts(Layout::Plain, kOld);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "named", kNew));
    const QDir folder = QFileInfo(hosts.path()).dir();
    const QStringList left = folder.entryList({QStringLiteral("hosts.velmora-*")}, QDir::Files);
    ASSERT_EQ(left.size(), 1);
    const QString beside = folder.filePath(left.front());
    // Made while the save's file is there, so it cannot be given that file's inode number.
    const QString theirs = folder.filePath(QStringLiteral("theirs"));
    TempHosts::writeFile(theirs, "another program's\n");
    ASSERT_EQ(rename(QFile::encodeName(theirs).constData(), QFile::encodeName(beside).constData()),
              0);

    EXPECT_EQ(readFile(hosts.path()).outcome.status, FileStatus::Done);
    EXPECT_TRUE(hosts.read() == kOld);
    EXPECT_EQ(TempHosts::readFile(beside), "another program's\n");
    EXPECT_TRUE(journals().isEmpty()) << journals().join(u' ').toStdString();
    QFile::remove(beside);
}

// A read that puts back what a save cut short left writes, as a program's first read at its
// start does: under a file size limit the write fails and the read says so, naming the record
// that still holds the old content, which the next read without the limit puts back.
TEST(Journal, APutBackThatAFileSizeLimitStopsFailsTheReadAndTheNextOneMakesIt) {
    LaidOutHosts hosts(Layout::HardLinked, kOld);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
    const QStringList records = journals();
    const QStringList inPlace = records.filter(QStringLiteral("in-place-"));
    ASSERT_EQ(inPlace.size(), 1) << records.join(u' ').toStdString();

    const int status = inChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);              // as a program starts
        const rlimit limit{1 << 16, RLIM_INFINITY}; // within what the copy had written
        setrlimit(RLIMIT_FSIZE, &limit);
        const FileOutcome out = readFile(hosts.path()).outcome;
        return out.status == FileStatus::Failed && out.error == EFBIG &&
                       QFileInfo(QString::fromStdString(out.recordKept)).fileName() ==
                           inPlace.front() &&
                       out.safetyCopy.empty()
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0) << "128 + 25 is the program ended by SIGXFSZ";
    EXPECT_EQ(journals(), records);

    const FileRead next = readFile(hosts.path());
    ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
    EXPECT_TRUE(next.outcome.restored);
    EXPECT_TRUE(hosts.read() == kOld);
    EXPECT_TRUE(journals().isEmpty());
}

// Another program that writes into the file while a read puts the old content back: what the
// read put back is read back, found not to be the old content, and never reported as put back.
// The record stays, and the next read takes the file for that program's, keeping both contents.
TEST(Journal, APutBackAnotherProgramWritesIntoIsNeverTakenForDone) {
    LaidOutHosts hosts(Layout::HardLinked, kOld);
    const FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
    const QStringList records = journals();
    files::setSaveStepHook([&](std::string_view reached) {
        if (reached == "putting back") { // the first piece is back
            QFile file(hosts.path());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write("theirs");
        }
    });
    const FileRead reported = readFile(hosts.path());
    files::setSaveStepHook(nullptr);
    EXPECT_EQ(reported.outcome.status, FileStatus::Failed);
    EXPECT_EQ(reported.outcome.error, EIO) << files::errorText(reported.outcome.error);
    EXPECT_FALSE(reported.outcome.restored);
    EXPECT_FALSE(reported.outcome.recordKept.empty());
    EXPECT_EQ(journals(), records);
    const std::string theirs = hosts.read();
    EXPECT_TRUE(theirs.starts_with("theirs"));

    const FileRead next = readFile(hosts.path());
    ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
    EXPECT_FALSE(next.outcome.restored);
    EXPECT_TRUE(next.bytes == theirs);
    EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptOld)) == kOld);
    EXPECT_TRUE(TempHosts::readFile(QString::fromStdString(next.outcome.keptNew)) == kNew);
    for (const std::string& kept : {next.outcome.keptOld, next.outcome.keptNew})
        QFile::remove(QString::fromStdString(kept));
}

// What only the save's own writing leaves, cut short, is undone: each byte the old content's or
// the new one's at its place.
TEST(Journal, WhatTheSavesOwnWritingLeftIsUndoneWhereverItWasCutShort) {
    {
        SCOPED_TRACE(
            "killed while putting the old content back after a copy that failed, and again "
            "while the next read puts it back");
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const FileState seen = readFile(hosts.path()).outcome.state;
        const std::string path = native(hosts.path());
        const int status = inChild([&] {
            files::setSaveStepHook([](std::string_view reached) {
                // The journal is whole: now the copy runs into a limit on the file's size.
                if (reached == "journal written") {
                    const rlimit limit{(5u << 20) / 2, (5u << 20) / 2};
                    setrlimit(RLIMIT_FSIZE, &limit);
                }
                if (reached == "putting back")
                    raise(SIGKILL);
            });
            files::saveHostsFile(path, seen, bytesOf(kNew));
            return 0;
        });
        ASSERT_EQ(status, 128 + SIGKILL);
        const std::string left = hosts.read();
        ASSERT_TRUE(left != kOld && left != kNew);
        // And the first read to put it back is killed as it does so.
        ASSERT_EQ(inChild([&] {
                      files::setSaveStepHook([](std::string_view reached) {
                          if (reached == "putting back")
                              raise(SIGKILL);
                      });
                      readFile(hosts.path());
                      return 0;
                  }),
                  128 + SIGKILL);
        ASSERT_TRUE(hosts.read() != kOld);

        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.outcome.restored);
        EXPECT_TRUE(next.bytes == kOld);
        EXPECT_TRUE(hosts.read() == kOld);
        EXPECT_EQ(journals(), QStringList());
    }
    {
        SCOPED_TRACE("a power cut in the copy: its pages reached the disk out of order");
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
        QFile f(hosts.path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(kOld.data(), 4096); // the first page still old, the next ones new
        f.close();

        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.outcome.restored);
        EXPECT_TRUE(next.bytes == kOld);
        EXPECT_EQ(journals(), QStringList());
    }
}

// What another program does to the file while an in-place save runs is never written over: an
// append, a rewrite in place that keeps the length (a container runtime giving a host a new
// address of the same length does so), a file of the same length put in its place.
TEST(Journal, AnInPlaceSaveStopsForWhatAnotherProgramDidMeanwhile) {
    const struct {
        Layout layout;
        const char* step; // nullptr: before the save began
        Change change;
    } cases[] = {
        {Layout::HardLinked, "staged", Change::AppendInPlace},
        {Layout::HardLinked, "journal written", Change::AppendInPlace},
        {Layout::HardLinked, nullptr, Change::WriteTheNewStartInPlace},
        {Layout::HardLinked, "staged", Change::WriteTheNewStartInPlace},
        {Layout::BindMounted, nullptr, Change::WriteTheNewStartInPlace},
        {Layout::BindMounted, "staged", Change::WriteTheNewStartInPlace},
        {Layout::HardLinked, "journal written", Change::ReplaceKeepingTheLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.layout)) + ", " + what(c.change) + " at " +
                     (c.step ? c.step : "the start"));
        LaidOutHosts hosts(c.layout, kOld);
        if (!hosts.ok())
            continue; // a mount needs the administrator
        const FileState seen = readFile(hosts.path()).outcome.state;
        std::string theirs;
        const auto change = [&] {
            changeByAnother(hosts.path(), c.change);
            theirs = hosts.read();
        };
        if (!c.step)
            change();
        files::setSaveStepHook([&](std::string_view reached) {
            if (c.step && reached == c.step)
                change();
        });
        const FileOutcome out = files::saveHostsFile(native(hosts.path()), seen, bytesOf(kNew));
        files::setSaveStepHook(nullptr);
        EXPECT_EQ(out.status, FileStatus::Changed) << files::errorText(out.error);
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(hosts.read() == theirs) << "another program's change written over";
        EXPECT_EQ(journals(), QStringList());
    }
}

// A journal folder that cannot be trusted (its group may write to it, or another user owns it)
// is not taken for no journal: the file it may vouch for is not shown as whole until the folder
// is put right.
TEST(Journal, AFileIsNotReadWholeWhileItsJournalFolderCannotBeTrusted) {
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"its group may write to it", 0775, geteuid()},
        {"another user owns it", 0700, 65534},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != geteuid() && geteuid() != 0)
            continue; // only the administrator can give a folder away
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", kNew));
        const std::string torn = hosts.read();
        const QByteArray folder = QFile::encodeName(journalFolderPath());
        struct stat st {};
        ASSERT_EQ(stat(folder.constData(), &st), 0);
        ASSERT_EQ(chmod(folder.constData(), c.mode), 0);
        ASSERT_EQ(chown(folder.constData(), c.owner, st.st_gid), 0);

        const FileRead refused = readFile(hosts.path());
        EXPECT_EQ(refused.outcome.status, FileStatus::Failed);
        EXPECT_EQ(refused.outcome.error, EPERM) << files::errorText(refused.outcome.error);
        EXPECT_EQ(refused.outcome.failedPath, files::journalFolder());
        EXPECT_TRUE(hosts.read() == torn);

        ASSERT_EQ(chown(folder.constData(), st.st_uid, st.st_gid), 0);
        ASSERT_EQ(chmod(folder.constData(), st.st_mode & 07777), 0);
        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.outcome.restored);
        EXPECT_TRUE(next.bytes == kOld);
    }
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// What the administrator changed since a save was cut short stays as the administrator left it.
TEST(Journal, OnlyWhatTheSaveLiftedAndIsStillLiftedIsPutBack) {
    {
        SCOPED_TRACE("rewritten in place, ended before anything was lifted");
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        if (!setImmutable(hosts.path(), true))
            GTEST_SKIP() << "no immutable flag here";
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "journal written", kNew));
        ASSERT_TRUE(setImmutable(hosts.path(), false));
        ASSERT_TRUE(QFile::setPermissions(hosts.path(), QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_EQ(readFile(hosts.path()).outcome.status, FileStatus::Done);
        EXPECT_EQ(fileFlags(hosts.path()) & FS_IMMUTABLE_FL, 0);
        EXPECT_EQ(modeOf(hosts.path()), 0600u);
    }
    {
        SCOPED_TRACE("replaced by a rename, ended with the flag lifted, then replaced by another");
        LaidOutHosts hosts(Layout::Plain, kOld);
        ASSERT_TRUE(setImmutable(hosts.path(), true));
        const FileState seen = readFile(hosts.path()).outcome.state;
        ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "lifted", kNew));
        changeByAnother(hosts.path(), Change::ReplaceByRename);
        ASSERT_EQ(readFile(hosts.path()).outcome.status, FileStatus::Done);
        EXPECT_EQ(fileFlags(hosts.path()) & FS_IMMUTABLE_FL, 0);
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
    }
}

// A read-only file rewritten in place by one who may change its mode but not write past it
// (its owner, or the administrator without the power to override modes, as in some
// containers): the owner's write bit is lifted only to write, and put back after, also by the
// next read that ends a save cut short, unless the mode was changed since.
TEST(Journal, TheOwnersWriteBitIsLiftedOnlyToWriteAndPutBackWhereStillLifted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the file is given to another user, as whom the save runs";
    enum class Who { Owner, AdministratorWithoutOverride };
    const struct {
        Who who;
        bool cut;     // killed while it copies; the next read ends it
        mode_t since; // given the file after the kill, else 0
        mode_t after;
    } cases[] = {
        {Who::Owner, false, 0, 0444},
        {Who::Owner, true, 0, 0444},
        {Who::Owner, true, 0640, 0640},
        {Who::AdministratorWithoutOverride, false, 0, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who == Who::Owner ? "its owner" : "the administrator") +
                     (c.cut ? ", cut short" : "") + (c.since ? ", mode changed since" : ""));
        LaidOutHosts hosts(Layout::HardLinked, kOld);
        const QTemporaryDir journalsOfTheUser;
        const std::string journals = native(journalsOfTheUser.path());
        const std::string path = native(hosts.path());
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        if (c.who == Who::Owner) {
            ASSERT_EQ(
                chmod(QFile::encodeName(hosts.folder() + QStringLiteral("/..")).constData(), 0755),
                0);
            for (const std::string& own : {native(hosts.folder()), path, journals})
                ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        }
        // Runs the body as the one who saves, in a child, and returns its exit status.
        const auto asTheSaver = [&](auto body) {
            return inChild([&] {
                if (c.who == Who::Owner) {
                    if (setgid(65534) != 0 || setuid(65534) != 0)
                        return 100;
                    files::setJournalFolder(journals);
                    files::setPrivilegedJournalFolder(journals);
                    return body();
                }
                const WithoutAdminRights withoutOverride({CAP_DAC_OVERRIDE});
                return withoutOverride.active() ? body() : 101;
            });
        };
        const int saved = asTheSaver([&] {
            const FileRead seen = readFile(hosts.path());
            if (c.cut) {
                files::setSaveStepHook([](std::string_view reached) {
                    if (reached == "copying")
                        raise(SIGKILL);
                });
            }
            const FileOutcome out = files::saveHostsFile(path, seen.outcome.state, bytesOf(kNew));
            return out.status == FileStatus::Done ? 0 : 1;
        });
        EXPECT_EQ(saved, c.cut ? 128 + SIGKILL : 0);
        if (c.since) {
            ASSERT_EQ(chmod(path.c_str(), c.since), 0);
        }
        if (c.cut) {
            EXPECT_EQ(asTheSaver([&] {
                          const FileRead next = readFile(hosts.path());
                          return next.outcome.status == FileStatus::Done && next.outcome.restored &&
                                         next.bytes == kOld
                                     ? 0
                                     : 1;
                      }),
                      0);
        }
        EXPECT_TRUE(hosts.read() == (c.cut ? kOld : kNew));
        EXPECT_EQ(modeOf(hosts.path()), c.after);
        EXPECT_TRUE(QDir(journalsOfTheUser.path()).isEmpty());
    }
}

// With few file descriptors left, a save fails with that error or succeeds; it never takes the
// error for another program's change and drops the user's edit.
TEST(Journal, AnErrorWhileCheckingIsThatErrorNeverAChange) {
    for (const Layout layout : {Layout::Plain, Layout::HardLinked}) {
        for (int free = 1; free <= 12; ++free) {
            SCOPED_TRACE(std::string(nameOf(layout)) + ", " + std::to_string(free) +
                         " descriptors free");
            LaidOutHosts hosts(layout, "a\n");
            const FileState seen = readFile(hosts.path()).outcome.state;
            const std::string path = native(hosts.path());
            const int status = inChild([&] {
                std::vector<int> taken;
                for (int fd; (fd = dup(0)) >= 0 && taken.size() < 100000;)
                    taken.push_back(fd);
                for (int i = 0; i < free && !taken.empty(); ++i) {
                    close(taken.back());
                    taken.pop_back();
                }
                const FileOutcome out = files::saveHostsFile(path, seen, bytesOf("b\n"));
                return out.status == FileStatus::Done     ? 0
                       : out.status == FileStatus::Failed ? (out.error == EMFILE ? 1 : 2)
                                                          : 3;
            });
            EXPECT_TRUE(status == 0 || status == 1) << "status " << status;
            EXPECT_TRUE(hosts.read() == "a\n" || hosts.read() == "b\n");
        }
    }
}

TEST(Journal, AJournalFolderThatCannotBeMadeIsNamedWithItsOwnReason) {
    TempHosts hosts;
    hosts.write("a\n");
    const QTemporaryDir parent;
    const QString folder = parent.path() + QStringLiteral("/state");
    QDir().mkdir(folder);
    if (!setImmutable(folder, true))
        GTEST_SKIP() << "no immutable flag here";
    const std::string before = files::journalFolder();
    files::setJournalFolder(native(folder + QStringLiteral("/velmora")));
    const FileState seen = readFile(hosts.path()).outcome.state;
    const FileOutcome out = files::saveHostsFile(native(hosts.path()), seen, bytesOf("b\n"));
    files::setJournalFolder(before);
    setImmutable(folder, false);
    EXPECT_EQ(out.status, FileStatus::Failed);
    EXPECT_EQ(out.error, EPERM) << files::errorText(out.error);
    EXPECT_EQ(out.failedPath, native(folder + QStringLiteral("/velmora")));
    EXPECT_EQ(hosts.read(), "a\n");
}

// A file system without nameless files: openat with O_TMPFILE fails as it does there.
bool withoutNamelessFiles() {
    constexpr unsigned kFlagsLow = offsetof(seccomp_data, args[2]);
    constexpr unsigned kNameless = 020000000; // O_TMPFILE less O_DIRECTORY
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNameless, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(Journal, WithoutNamelessFilesNothingOfOursIsLeftAfterAKillAtAnyStep) {
    const struct {
        Layout layout;
        const char* step;
    } cases[] = {
        {Layout::Plain, "written"},      {Layout::Plain, "named"},
        {Layout::Plain, "lifted"},       {Layout::Plain, "renamed"},
        {Layout::HardLinked, "staged"},  {Layout::HardLinked, "journal written"},
        {Layout::HardLinked, "copying"}, {Layout::HardLinked, "copied"},
        {Layout::BindMounted, "staged"}, {Layout::BindMounted, "copying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.layout)) + ", ended at " + c.step);
        LaidOutHosts hosts(c.layout, kOld);
        if (!hosts.ok())
            continue; // a mount needs the administrator
        const FileState seen = readFile(hosts.path()).outcome.state;
        const std::string path = native(hosts.path());
        const std::string step = c.step;
        const int status = inChild([&] {
            if (!withoutNamelessFiles())
                return 3;
            files::setSaveStepHook([&](std::string_view reached) {
                if (reached == step)
                    raise(SIGKILL);
            });
            files::saveHostsFile(path, seen, bytesOf(kNew));
            return 0;
        });
        ASSERT_EQ(status, 128 + SIGKILL);
        // A copy of the new content beside a mounted file waits for nobody: never there.
        if (c.layout == Layout::BindMounted) {
            EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        }
        const FileRead next = readFile(hosts.path());
        ASSERT_EQ(next.outcome.status, FileStatus::Done) << files::errorText(next.outcome.error);
        EXPECT_TRUE(next.bytes == kOld || next.bytes == kNew);
        EXPECT_EQ(hosts.entries(), hosts.ownEntries());
        EXPECT_EQ(journals(), QStringList());
    }
}

// The hosts file and its folders, for a window that runs as another user (nobody) to read.
void readableByAll(const LaidOutHosts& hosts) {
    const QDir temp(QFileInfo(hosts.folder()).path());
    for (const QString& dir : {temp.path(), hosts.folder()})
        chmod(QFile::encodeName(dir).constData(), 0755);
    chmod(QFile::encodeName(hosts.path()).constData(), 0644);
}

// A read made while another process's save copies over the file (a second window's, the
// helper's) never gives the half-copied file as whole: it sees the file change under it, waits
// for that save, and reads what it left.
TEST(Journal, AReadDuringAnotherSavesCopyReadsWhatThatSaveLeft) {
    if (geteuid() != 0)
        GTEST_SKIP()
            << "the administrator's journal is marked for others only by the administrator";
    LaidOutHosts hosts(Layout::HardLinked, kOld); // rewritten in place
    const QTemporaryDir shared;
    const std::string sharedPath = native(shared.path());
    const std::string journalsBefore = files::journalFolder();
    files::setJournalFolder(sharedPath);
    files::setPrivilegedJournalFolder(sharedPath);
    const FileState seen = readFile(hosts.path()).outcome.state;
    const std::string path = native(hosts.path());
    int reached[2], goOn[2];
    ASSERT_EQ(pipe(reached), 0);
    ASSERT_EQ(pipe(goOn), 0);
    char byte = 1;
    pid_t saver = -1;
    std::string read;
    int reads = 0, pieces = 0;
    const FileOutcome outcome = files::readHostsFileInto(
        path,
        [&](std::size_t) -> char* {
            read.clear();
            if (reads++ > 0)
                return nullptr;
            // The other save, begun once this read has opened the file: held once its copy has
            // begun until this read is past what it copied, then its whole copy is made before
            // this read goes on.
            saver = fork();
            if (saver == 0) {
                files::setSaveStepHook([&](std::string_view step) {
                    if (step == "copying") {
                        [[maybe_unused]] const auto told = write(reached[1], &byte, 1);
                        [[maybe_unused]] const auto waited = ::read(goOn[0], &byte, 1);
                    } else if (step == "copied") {
                        [[maybe_unused]] const auto told = write(reached[1], &byte, 1);
                    }
                });
                _exit(files::saveHostsFile(path, seen, bytesOf(kNew)).status == FileStatus::Done
                          ? 0
                          : 1);
            }
            EXPECT_EQ(::read(reached[0], &byte, 1), 1);
            return nullptr;
        },
        [&](std::string_view chunk) {
            read.append(chunk);
            // Past what the copy had reached, the file changes under the read.
            if (reads == 1 && read.size() >= (3u << 19) && ++pieces == 1) {
                EXPECT_EQ(write(goOn[1], &byte, 1), 1);
                EXPECT_EQ(::read(reached[0], &byte, 1), 1);
            }
        });
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(outcome.status, FileStatus::Done) << files::errorText(outcome.error);
    EXPECT_TRUE(read == kNew) << "read " << read.size() << " bytes, "
                              << std::count(read.begin(), read.end(), 'o') << " of them old";
    EXPECT_GT(reads, 1);
    EXPECT_EQ(outcome.state, readFile(hosts.path()).outcome.state);
    for (const int fd : {reached[0], reached[1], goOn[0], goOn[1]})
        close(fd);
    files::setPrivilegedJournalFolder({});
    files::setJournalFolder(journalsBefore);
}

// A save with the rights that begins while a window reads the file, and is cut short, is seen by
// that read even where the file's size and times tell nothing (a copy within one tick of the
// file system's clock): its mark makes the read be taken again.
TEST(Journal, ASaveWithTheRightsBegunDuringAReadIsSeenByIt) {
    TempHosts hosts;
    hosts.write("0.0.0.0 a\n");
    const QTemporaryDir privileged;
    files::setPrivilegedJournalFolder(native(privileged.path()));
    files::DigestBuilder digest; // the mark is named after the path
    digest.add(native(hosts.path()));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(digest.result().hash));
    const QString mark = privileged.path() + QStringLiteral("/pending-") + QLatin1String(hex);
    bool marked = false;
    const FileOutcome out = files::readHostsFileInto(
        native(hosts.path()),
        [&](std::size_t) -> char* {
            if (!std::exchange(marked, true))
                TempHosts::writeFile(mark, ""); // the helper's save begins, and is cut short
            return nullptr;
        },
        [](std::string_view) {});
    files::setPrivilegedJournalFolder(qgetenv("VELMORA_TEST_PRIVILEGED_JOURNALS").toStdString());
    EXPECT_TRUE(marked);
    EXPECT_EQ(out.status, FileStatus::Interrupted);
}

// A save with the rights under way, not cut short, is waited for by a window without them,
// which then reads the file it left, whether replaced by a rename or rewritten in place.
TEST(Journal, AWindowWithoutTheRightsWaitsForTheHelpersSaveUnderWay) {
    if (geteuid() != 0)
        GTEST_SKIP()
            << "the administrator's journal is marked for others only by the administrator";
    for (const Layout layout : {Layout::Plain, Layout::HardLinked}) {
        SCOPED_TRACE(layout == Layout::Plain ? "replaced by a rename" : "rewritten in place");
        LaidOutHosts hosts(layout, kOld);
        const QTemporaryDir privileged;
        const std::string privilegedPath = native(privileged.path());
        chmod(privilegedPath.c_str(), 0711);
        readableByAll(hosts);
        const FileState seen = readFile(hosts.path()).outcome.state;
        const std::string path = native(hosts.path());
        // The helper's save, held at a step until the window has begun to read.
        int reached[2], goOn[2];
        ASSERT_EQ(pipe(reached), 0);
        ASSERT_EQ(pipe(goOn), 0);
        const pid_t saver = fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            files::setJournalFolder(privilegedPath);
            files::setSaveStepHook([&](std::string_view step) {
                if (step == (layout == Layout::Plain ? "written" : "copying")) {
                    char byte = 1;
                    [[maybe_unused]] const auto told = write(reached[1], &byte, 1);
                    [[maybe_unused]] const auto waited = read(goOn[0], &byte, 1);
                }
            });
            const FileOutcome saved = files::saveHostsFile(path, seen, bytesOf(kNew));
            _exit(saved.status == FileStatus::Done ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(read(reached[0], &byte, 1), 1);
        const pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            files::setPrivilegedJournalFolder(privilegedPath);
            files::setJournalFolder(privilegedPath + "-none"); // the user's: none
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const FileRead asUser = readFile(hosts.path());
            _exit(asUser.outcome.status == FileStatus::Done && asUser.bytes == kNew ? 0 : 1);
        }
        QThread::msleep(300); // the reader has found the save under way
        ASSERT_EQ(write(goOn[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(saver, &status, 0), saver);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the window took the save under way for one cut short";
        for (const int fd : {reached[0], reached[1], goOn[0], goOn[1]})
            close(fd);
    }
}

// A window without the rights cannot read the administrator's journal, yet sees that a save
// with the rights was cut short, never shows the half-copied file as if whole, and has the
// helper see to it.
TEST(Journal, AWindowWithoutTheRightsSeesThatTheHelpersSaveWasCutShort) {
    if (geteuid() != 0)
        GTEST_SKIP()
            << "the administrator's journal is marked for others only by the administrator";
    LaidOutHosts hosts(Layout::HardLinked, kOld);
    const QTemporaryDir privileged;
    const std::string privilegedPath = native(privileged.path());
    const FileState seen = readFile(hosts.path()).outcome.state;
    const std::string path = native(hosts.path());
    // The helper's save, killed while it copies; its journal is in its own folder.
    ASSERT_EQ(inChild([&] {
                  files::setJournalFolder(privilegedPath);
                  files::setSaveStepHook([](std::string_view reached) {
                      if (reached == "copying")
                          raise(SIGKILL);
                  });
                  files::saveHostsFile(path, seen, bytesOf(kNew));
                  return 0;
              }),
              128 + SIGKILL);
    files::setPrivilegedJournalFolder(privilegedPath);
    const FileRead interrupted = readFile(hosts.path());
    EXPECT_EQ(interrupted.outcome.status, FileStatus::Interrupted);
    EXPECT_TRUE(interrupted.bytes.empty());
    // Nor as the user, whether the folder lets the user see the mark or, made 0700 since, not.
    readableByAll(hosts);
    for (const mode_t mode : {0711, 0700}) {
        chmod(privilegedPath.c_str(), mode);
        EXPECT_EQ(inChild([&] {
                      files::setJournalFolder(privilegedPath + "-none"); // the user's: none
                      if (setgid(65534) != 0 || setuid(65534) != 0)
                          return 2;
                      const FileRead asUser = readFile(hosts.path());
                      return asUser.outcome.status == FileStatus::Interrupted &&
                                     asUser.bytes.empty()
                                 ? 0
                                 : 1;
                  }),
                  0)
            << std::oct << mode;
    }
    chmod(privilegedPath.c_str(), 0711);

    // The window asks the helper, which keeps its journals in that folder.
    const QByteArray journalsBefore = qgetenv("VELMORA_TEST_JOURNALS");
    qputenv("VELMORA_TEST_JOURNALS", QByteArray::fromStdString(privilegedPath));
    helper::ElevatedSaver saver({VELMORA_TEST_HELPER, path});
    const FileOutcome recovered = saver.recover(nullptr);
    qputenv("VELMORA_TEST_JOURNALS", journalsBefore);
    EXPECT_EQ(recovered.status, FileStatus::Done) << files::errorText(recovered.error);
    EXPECT_TRUE(recovered.restored);

    const FileRead after = readFile(hosts.path());
    EXPECT_EQ(after.outcome.status, FileStatus::Done);
    EXPECT_TRUE(after.bytes == kOld);
    EXPECT_EQ(QDir(privileged.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

} // namespace
