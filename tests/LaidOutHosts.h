// A hosts file in each of the layouts that decide how it is saved: replaced by a rename, or
// rewritten in place because it is hard-linked, bind-mounted or in a folder that takes no new
// file. And what a test needs to tell whether a save was under way when it was stopped.
#pragma once

#include "FileTestSupport.h"
#include "HostsFile.h"
#include "ImmutableFlag.h"
#include "TempHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <string>

#include <sys/wait.h>

#include <sys/mount.h>
#include <unistd.h>

enum class Layout { Plain, HardLinked, BindMounted, FolderTakesNoNewFile };

inline const char* nameOf(Layout layout) {
    switch (layout) {
    case Layout::Plain:
        return "plain";
    case Layout::HardLinked:
        return "hard-linked";
    case Layout::BindMounted:
        return "bind-mounted";
    case Layout::FolderTakesNoNewFile:
        return "in a folder that takes no new file";
    }
    return "";
}

class LaidOutHosts {
public:
    LaidOutHosts(Layout layout, const std::string& content) : layout_(layout) {
        QDir().mkdir(folder());
        TempHosts::writeFile(path(), content);
        const QByteArray file = QFile::encodeName(path());
        switch (layout) {
        case Layout::Plain:
            break;
        case Layout::HardLinked:
            ok_ =
                link(file.constData(),
                     QFile::encodeName(folder() + QStringLiteral("/other-name")).constData()) == 0;
            break;
        case Layout::BindMounted:
            // Another file mounted over it, as containers do; only the administrator can.
            TempHosts::writeFile(outside(), content);
            ok_ = mount(QFile::encodeName(outside()).constData(), file.constData(), nullptr,
                        MS_BIND, nullptr) == 0;
            mounted_ = ok_;
            break;
        case Layout::FolderTakesNoNewFile:
            ok_ = geteuid() == 0 && setImmutable(folder(), true); // only the administrator can
            break;
        }
    }
    ~LaidOutHosts() {
        if (mounted_)
            umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
        setImmutable(folder(), false);
    }
    LaidOutHosts(const LaidOutHosts&) = delete;
    LaidOutHosts& operator=(const LaidOutHosts&) = delete;

    bool ok() const { return ok_; }
    QString folder() const { return temp_.dirPath() + QStringLiteral("/etc"); }
    QString path() const { return folder() + QStringLiteral("/hosts"); }
    QString outside() const { return temp_.dirPath() + QStringLiteral("/outside"); }
    std::string read() const { return TempHosts::readFile(path()); }
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot);
    }
    // What belongs in the folder: the file, and its second name when it has one.
    QStringList ownEntries() const {
        return layout_ == Layout::HardLinked
                   ? QStringList{QStringLiteral("hosts"), QStringLiteral("other-name")}
                   : QStringList{QStringLiteral("hosts")};
    }

private:
    Layout layout_;
    TempHosts temp_;
    bool ok_ = true;
    bool mounted_ = false;
};

// The journals of saves under way, in the folder this process keeps them in.
inline QStringList journals() {
    return QDir(QString::fromStdString(velmora::files::journalFolder()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Whether the process holds a file of a save open: a new file with no name yet, the hosts file
// itself, or a journal.
inline bool insideASave(qint64 pid, const QString& hostsFolder) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QString journalFolder = QString::fromStdString(velmora::files::journalFolder());
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.endsWith(QStringLiteral("(deleted)")) || target.startsWith(hostsFolder) ||
            target.startsWith(journalFolder))
            return true;
    }
    return false;
}

// Saves the content in a child process that is killed outright when the save reaches the step:
// a crash, a kill or a power cut at that moment. False when the step was never reached.
inline bool saveKilledAt(const QString& path, const velmora::files::FileState& seen,
                         const std::string& step, const std::string& content) {
    const pid_t child = fork();
    if (child == 0) {
        velmora::files::setSaveStepHook([&](std::string_view reached) {
            if (reached == step)
                raise(SIGKILL);
        });
        velmora::files::saveHostsFile(native(path), seen, bytesOf(content));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
