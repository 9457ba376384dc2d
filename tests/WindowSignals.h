// The signal handling the window gives itself (app/main.cpp), for tests of what it starts:
// broken pipes and file-size signals ignored, and, for the calling thread while it lives, the
// terminating signals blocked, as they are in every thread of the window.
#pragma once

#include <csignal>

#include <pthread.h>

class AsTheWindowHandlesSignals {
public:
    AsTheWindowHandlesSignals() {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        sigset_t terminating;
        sigemptyset(&terminating);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            sigaddset(&terminating, signal);
        pthread_sigmask(SIG_BLOCK, &terminating, &before_);
    }
    ~AsTheWindowHandlesSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    AsTheWindowHandlesSignals(const AsTheWindowHandlesSignals&) = delete;
    AsTheWindowHandlesSignals& operator=(const AsTheWindowHandlesSignals&) = delete;

private:
    sigset_t before_;
};
