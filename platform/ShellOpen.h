// Opening an address in the user's default browser.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora::platform {

// How an address is to be opened: one program, its arguments passed as they are (no shell
// reads them), run as the given user with the given environment.
struct OpenPlan {
    QString program;
    QStringList arguments;
    unsigned userId = 0;
    unsigned groupId = 0;
    QStringList environment; // "NAME=value"
};

// Running elevated, the browser runs as the user who asked for the elevation (PKEXEC_UID or
// SUDO_UID) in that user's session; with no such user there is no plan, never a root browser.
std::optional<OpenPlan> planUrlOpen(const QString& url, unsigned effectiveUserId,
                                    const QProcessEnvironment& environment);

// The user this process runs as: the effective user id; 0 on Windows.
unsigned currentUserId();

// Starts the plan's program without waiting for it; false when it could not be started: no
// such program, or the plan's user could not be taken (what the program does then is not
// followed).
bool runOpenPlan(const OpenPlan& plan);

// Opens url in the default browser, never as root or elevated; false when it was not opened:
// nobody to hand the browser to, or nothing that could start it.
bool shellOpen(const QString& url);

// Replaces what carries out a plan; for tests.
using OpenLauncher = std::function<void(const OpenPlan&)>;
void setOpenLauncher(OpenLauncher launcher);

} // namespace velmora::platform
