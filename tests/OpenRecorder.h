// Records the addresses the program asks the browser to open, instead of opening them. Run as
// root (as in CI), it poses as a program elevated on behalf of a plain user, as the menu entry
// starts it; elevated with nobody to hand the browser to, nothing would open. On Windows the
// elevated program hands the address to the desktop's shell, so nothing needs posing.
#pragma once

#include "ShellOpen.h"

#include <QStringList>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

class OpenRecorder {
public:
    OpenRecorder() {
        velmora::platform::setOpenLauncher([this](const velmora::platform::OpenPlan& plan) {
            opened << plan.arguments.join(QLatin1Char(' '));
        });
#ifndef _WIN32
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("nobody");
            qputenv("PKEXEC_UID", QByteArray::number(pw ? pw->pw_uid : 65534));
        }
#endif
    }
    ~OpenRecorder() {
        velmora::platform::setOpenLauncher({});
        qunsetenv("PKEXEC_UID");
    }
    OpenRecorder(const OpenRecorder&) = delete;
    OpenRecorder& operator=(const OpenRecorder&) = delete;

    QStringList opened;
};
