// A signal that would end the process (a logout, a closed terminal, kill) never cuts a copy over
// the live hosts file short, whichever thread it reaches.
#include "CopySignals.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

std::string describe(int status) {
    if (WIFSIGNALED(status))
        return std::string("ended by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

struct Ended {
    int status = 0;
    std::string told; // what the child wrote to its events after the first byte
};

// Runs body in a child that starts as a program does (the terminating signals handled by
// default), then calls takeTerminatingSignalsInOnePlace where take says so, as main does, and
// starts idle threads that would take a signal, were it not held. Body writes 'c' to events when
// the signal may come; it is sent then.
Ended sendDuring(int signal, bool take, int idleThreads,
                 const std::function<void(int events)>& body) {
    int events[2];
    if (pipe2(events, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(events[0]);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // no core file from SIGQUIT
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            std::signal(s, SIG_DFL);
        if (take)
            files::takeTerminatingSignalsInOnePlace();
        for (int i = 0; i < idleThreads; ++i)
            std::thread([] {
                for (;;)
                    pause();
            }).detach();
        body(events[1]);
        std::this_thread::sleep_for(10s); // a signal that ends it has long done so
        _exit(0);
    }
    close(events[1]);
    Ended ended;
    char began = 0;
    if (read(events[0], &began, 1) == 1 && began == 'c')
        kill(child, signal);
    while (waitpid(child, &ended.status, 0) < 0 && errno == EINTR) {
    }
    for (char c = 0; read(events[0], &c, 1) == 1;)
        ended.told += c;
    close(events[0]);
    return ended;
}

// A copy of 200 ms inside a CopyUnderWay, which writes 'w' once it is whole.
void copy(int events) {
    const files::CopyUnderWay held;
    if (write(events, "c", 1) != 1)
        _exit(3);
    std::this_thread::sleep_for(200ms);
    if (write(events, "w", 1) != 1)
        _exit(3);
}

// The signal comes as the copy begins: it ends the process by that signal (the exit status
// says so), and only once the copy is whole.
TEST(CopySignals, ASignalThatEndsTheProcessWaitsForTheCopyThenEndsItAsItWould) {
    const struct {
        const char* name;
        bool taken;
        int idleThreads;
        std::function<void(int)> body;
    } ways[] = {
        {"taken in one place, the copy on one of several threads", true, 3,
         [](int events) { std::thread(copy, events).join(); }},
        // A test, or a program that never took them: the copy holds them for its thread.
        {"not taken, a single thread", false, 0, copy},
    };
    for (const auto& way : ways) {
        for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
            SCOPED_TRACE(std::string(way.name) + ", " + strsignal(signal));
            const Ended ended = sendDuring(signal, way.taken, way.idleThreads, way.body);
            EXPECT_EQ(ended.told, "w") << "the copy was cut short";
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal)
                << describe(ended.status);
        }
    }
}

// The terminal's stop key during a copy, with idle threads that would take it: the process
// stops only once the copy is whole, as the key asked.
TEST(CopySignals, TheTerminalsStopWaitsForTheCopyThenStopsTheProcess) {
    int events[2];
    ASSERT_EQ(pipe2(events, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(events[0]);
        // A group of its own, which this process keeps from being orphaned: in an orphaned
        // group the kernel drops the terminal's stops, as though no terminal could resume it.
        setpgid(0, 0);
        std::signal(SIGTSTP, SIG_DFL);
        files::takeTerminatingSignalsInOnePlace();
        for (int i = 0; i < 3; ++i)
            std::thread([] {
                for (;;)
                    pause();
            }).detach();
        std::thread(copy, events[1]).join();
        std::this_thread::sleep_for(10s);
        _exit(0);
    }
    close(events[1]);
    char began = 0;
    ASSERT_EQ(read(events[0], &began, 1), 1);
    kill(child, SIGTSTP);
    int status = 0;
    while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    // Stopped by now; what the copy wrote before the stop is in the pipe.
    fcntl(events[0], F_SETFL, O_NONBLOCK);
    char whole = 0;
    const bool copied = read(events[0], &whole, 1) == 1 && whole == 'w';
    kill(child, SIGKILL);
    kill(child, SIGCONT);
    waitpid(child, nullptr, 0);
    close(events[0]);
    EXPECT_TRUE(WIFSTOPPED(status)) << describe(status);
    EXPECT_TRUE(copied) << "the process stopped half-way through the copy";
}

// Started with hangups ignored (nohup), the program goes on ignoring them.
TEST(CopySignals, ASignalTheProcessWasStartedIgnoringStaysIgnored) {
    const Ended ended = sendDuring(SIGHUP, false, 0, [](int events) {
        std::signal(SIGHUP, SIG_IGN);
        files::takeTerminatingSignalsInOnePlace();
        std::thread([events] {
            if (write(events, "c", 1) != 1)
                _exit(3);
            std::this_thread::sleep_for(300ms);
            _exit(0);
        }).join();
    });
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << describe(ended.status);
}

} // namespace
