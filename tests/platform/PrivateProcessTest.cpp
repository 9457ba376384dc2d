// The window keeps pipes to the helper that saves with the administrator's rights; another
// process of the same user must not reach them through /proc and send a request of its own.
#include "PrivateProcess.h"
#include "ElevatedSaver.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using namespace velmora;

namespace {

// Tests run as the administrator, who may open anything: the window and the other process run
// as an ordinary user, as on a desktop.
bool becomeAnOrdinaryUser() {
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
}

// 0 when another process of the same user opens the descriptor fd of process pid, else why not.
int openAsTheSameUser(pid_t pid, int fd) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const pid_t other = fork();
    if (other == 0) {
        if (!becomeAnOrdinaryUser())
            _exit(255);
        const int opened = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        _exit(opened >= 0 ? 0 : errno);
    }
    int status = 0;
    while (waitpid(other, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST(PrivateProcess, NoOtherProcessOfTheUserOpensThePipesTheWindowHolds) {
    const struct {
        const char* name;
        std::function<void()> closeUp;
    } ways[] = {
        {"the call the program makes first", [] { files::makeProcessPrivate(); }},
        {"the saver starting its helper",
         [] {
             helper::ElevatedSaver saver({"/bin/sh", "-c", "exit 126"});
             const files::ChunkSource nothing = [](std::string_view&) { return false; };
             saver.save({}, nothing, nullptr);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        int toWindow[2], fromWindow[2];
        ASSERT_EQ(pipe2(toWindow, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromWindow, O_CLOEXEC), 0);
        const pid_t window = fork();
        ASSERT_GE(window, 0);
        if (window == 0) {
            close(toWindow[1]);
            close(fromWindow[0]);
            // A program of the user's starts dumpable; a change of user made this one not.
            int held[2];
            if (!becomeAnOrdinaryUser() || prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 ||
                pipe2(held, O_CLOEXEC) != 0)
                _exit(1);
            char go = 0;
            if (write(fromWindow[1], &held[1], sizeof held[1]) != sizeof held[1] ||
                read(toWindow[0], &go, 1) != 1)
                _exit(1);
            way.closeUp();
            if (write(fromWindow[1], &go, 1) != 1 || read(toWindow[0], &go, 1) != 0)
                _exit(1);
            _exit(0);
        }
        close(toWindow[0]);
        close(fromWindow[1]);
        int fd = -1;
        ASSERT_EQ(read(fromWindow[0], &fd, sizeof fd), static_cast<ssize_t>(sizeof fd));
        EXPECT_EQ(openAsTheSameUser(window, fd), 0) << "a plain process of the user is open";
        char done = 'x';
        ASSERT_EQ(write(toWindow[1], &done, 1), 1);
        ASSERT_EQ(read(fromWindow[0], &done, 1), 1);
        const int refused = openAsTheSameUser(window, fd);
        EXPECT_EQ(refused, EACCES) << "opened: " << (refused == 0 ? "yes" : strerror(refused));
        close(toWindow[1]);
        close(fromWindow[0]);
        int status = 0;
        while (waitpid(window, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

} // namespace
