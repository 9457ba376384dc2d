#include "ShellOpen.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::platform {

namespace {

std::optional<unsigned> parseUserId(const QString& text) {
    bool ok = false;
    const uint id = text.toUInt(&ok);
    if (!ok || text.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace

unsigned currentUserId() {
    return geteuid();
}

// Runs the plan in a grandchild, so no zombie is left and the program does not wait.
bool runOpenPlan(const OpenPlan& plan) {
    const QByteArray program = QFile::encodeName(plan.program);
    std::vector<QByteArray> argStore{program};
    for (const QString& a : plan.arguments)
        argStore.push_back(a.toUtf8());
    std::vector<QByteArray> envStore;
    for (const QString& e : plan.environment)
        envStore.push_back(e.toUtf8());
    std::vector<char*> argv, envp;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The supplementary groups are looked up here: only async-signal-safe calls after fork.
    std::vector<gid_t> groups(64);
    const bool switchUser = plan.userId != geteuid();
    if (switchUser) {
        const passwd* pw = getpwuid(plan.userId);
        int count = static_cast<int>(groups.size());
        if (!pw || getgrouplist(pw->pw_name, plan.groupId, groups.data(), &count) < 0)
            count = 0;
        groups.resize(static_cast<std::size_t>(count));
        if (groups.empty())
            groups.push_back(plan.groupId);
    }

    // The window ignores broken pipes and file-size signals for itself; the browser must not.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);

    // What keeps the program from starting comes back through a pipe that its start closes, so
    // a missing opener or a user that cannot be taken is told, never taken for an open page.
    int failure[2];
    if (pipe2(failure, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(failure[0]);
        close(failure[1]);
        return false;
    }
    if (child == 0) {
        close(failure[0]);
        const auto fail = [&] {
            const int error = errno;
            [[maybe_unused]] const ssize_t told = write(failure[1], &error, sizeof error);
            _exit(127);
        };
        const pid_t grandchild = fork();
        if (grandchild < 0)
            fail();
        if (grandchild > 0)
            _exit(0);
        sigaction(SIGPIPE, &byDefault, nullptr);
        sigaction(SIGXFSZ, &byDefault, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (switchUser &&
            (setgroups(groups.size(), groups.data()) != 0 || setgid(plan.groupId) != 0 ||
             setuid(plan.userId) != 0 || getuid() != plan.userId))
            fail();
        execve(argv[0], argv.data(), envp.data());
        fail();
    }
    close(failure[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(failure[0]);
    return got == 0;
}

std::optional<OpenPlan> planUrlOpen(const QString& url, unsigned effectiveUserId,
                                    const QProcessEnvironment& environment) {
    // By its path, never searched for: elevated, the search path is not the user's to trust.
    const QString opener = QStringLiteral("/usr/bin/xdg-open");
    OpenPlan plan{opener,
                  {url},
                  effectiveUserId,
                  static_cast<unsigned>(getegid()),
                  environment.toStringList()};
    if (effectiveUserId != 0)
        return plan;

    std::optional<unsigned> user;
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        user = parseUserId(environment.value(QLatin1String(name)));
        if (user)
            break;
    }
    if (!user || *user == 0)
        return std::nullopt;
    const passwd* pw = getpwuid(*user);
    if (!pw)
        return std::nullopt;

    // The user's own session: display from what elevation kept, bus and runtime folder from the
    // user's login.
    const QString runtimeDir = QStringLiteral("/run/user/%1").arg(*user);
    QProcessEnvironment env;
    for (const char* kept : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "PATH"})
        if (environment.contains(QLatin1String(kept)))
            env.insert(QLatin1String(kept), environment.value(QLatin1String(kept)));
    env.insert(QStringLiteral("HOME"), QFile::decodeName(pw->pw_dir));
    env.insert(QStringLiteral("USER"), QFile::decodeName(pw->pw_name));
    env.insert(QStringLiteral("LOGNAME"), QFile::decodeName(pw->pw_name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=%1/bus").arg(runtimeDir));
    plan.userId = *user;
    plan.groupId = pw->pw_gid;
    plan.environment = env.toStringList();
    return plan;
}

} // namespace velmora::platform
