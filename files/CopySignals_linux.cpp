#include "CopySignals.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

#include <pthread.h>

namespace velmora::files {

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]));

void takeTerminatingSignalsInOnePlace() {}

CopyUnderWay::CopyUnderWay() {
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&held, signal);
    heldHere_ = pthread_sigmask(SIG_BLOCK, &held, &before) == 0;
    std::memcpy(before_, &before, sizeof before);
}

CopyUnderWay::~CopyUnderWay() {
    if (!heldHere_)
        return;
    sigset_t before;
    std::memcpy(&before, before_, sizeof before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace velmora::files
