#include "CopySignals.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace velmora::files {

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]));

namespace {

constexpr int kTerminating[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminating)
        sigaddset(&set, signal);
    return set;
}

// The terminal's stops (its stop key, a read or write from the background): whichever thread
// takes one stops the whole process, so a mask cannot hold them for a copy. While copies are
// under way they are caught instead, and the process stops once the last copy is whole.
constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
volatile std::sig_atomic_t stopAsked = 0; // the stop that came during the copies, if any

extern "C" void noteStop(int signal) {
    stopAsked = signal;
}

// Copies under way in the whole process. Never destroyed: the signal's thread may still use it
// while static objects go at exit.
struct Copies {
    std::mutex mutex;
    std::condition_variable noneLeft;
    long underWay = 0;
    bool stopsCaught[std::size(kStops)] = {}; // those left to the default action before
};

// With the mutex held: the first copy catches the stops that would stop the process.
void catchStops(Copies& c) {
    for (std::size_t k = 0; k < std::size(kStops); ++k) {
        struct sigaction now {};
        c.stopsCaught[k] = sigaction(kStops[k], nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
        if (!c.stopsCaught[k])
            continue;
        struct sigaction catcher {};
        catcher.sa_handler = noteStop;
        catcher.sa_flags = SA_RESTART;
        sigemptyset(&catcher.sa_mask);
        sigaction(kStops[k], &catcher, nullptr);
    }
}

// With the mutex held, as the last copy ends: the stops go back to the default; the one that
// came meanwhile, if any, is returned to be raised.
int releaseStops(Copies& c) {
    for (std::size_t k = 0; k < std::size(kStops); ++k)
        if (c.stopsCaught[k])
            std::signal(kStops[k], SIG_DFL);
    const int asked = stopAsked;
    stopAsked = 0;
    return asked;
}

Copies& copies() {
    static Copies* const shared = new Copies;
    return *shared;
}

[[noreturn]] void takeSignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        Copies& c = copies();
        std::unique_lock lock(c.mutex);
        c.noneLeft.wait(lock, [&c] { return c.underWay == 0; });
        // Still holding the lock, so no copy begins before the end. The default action, from
        // this thread alone, ends the process as the signal would have: the status says so.
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
        // Only a handler installed since could bring us here: end as the signal says all the same.
        std::_Exit(128 + signal);
    }
}

} // namespace

void takeTerminatingSignalsInOnePlace() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocked here, before any other thread exists, they stay blocked in every thread
        // started later: none of them can end the process half-way through a copy. One the
        // process was started ignoring (nohup) stays ignored: taken, it would end it.
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kTerminating)
            if (struct sigaction now{};
                sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
                sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // A reader that is gone must fail a write, not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        if (sigisemptyset(&set))
            return;
        try {
            std::thread(takeSignals, set).detach();
        } catch (const std::system_error&) {
            // No thread to take them: they must still end the process; each copy holds them
            // for its own thread.
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
    });
}

CopyUnderWay::CopyUnderWay() {
    {
        const std::lock_guard lock(copies().mutex);
        if (++copies().underWay == 1)
            catchStops(copies());
    }
    // Held for this thread as well, for a process where no thread takes them (a test, a single
    // thread): they come once the copy is whole. So do the terminal's stops, which would leave
    // the copy lying half-done.
    sigset_t held = terminatingSignals(), before;
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&held, signal);
    heldHere_ = pthread_sigmask(SIG_BLOCK, &held, &before) == 0;
    std::memcpy(before_, &before, sizeof before);
}

CopyUnderWay::~CopyUnderWay() {
    if (heldHere_) {
        sigset_t before;
        std::memcpy(&before, before_, sizeof before);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    Copies& c = copies();
    int stop = 0;
    {
        const std::lock_guard lock(c.mutex);
        if (--c.underWay == 0) {
            stop = releaseStops(c);
            c.noneLeft.notify_all();
        }
    }
    if (stop != 0) // the stop asked for during the copy, now that it is whole
        raise(stop);
}

} // namespace velmora::files
