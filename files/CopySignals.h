// A copy over the live hosts file must never be cut short by a signal that ends the process (a
// logout, a closed terminal) nor lie half-done while the terminal has stopped it: such signals
// wait until the copy is whole.
#pragma once

namespace velmora::files {

// Blocks SIGHUP, SIGINT, SIGQUIT and SIGTERM in every thread and ignores SIGPIPE; a thread of
// its own takes the blocked ones and ends the process with the signal once no copy is under
// way. Called once at the start of main, before any other thread starts.
void takeTerminatingSignalsInOnePlace();

// While one lives, in any thread, a terminating signal waits, and so does a stop from the
// terminal (caught, then raised as the last copy ends). In a process that did not call
// takeTerminatingSignalsInOnePlace, it holds the terminating ones for its own thread only.
class CopyUnderWay {
public:
    CopyUnderWay();
    ~CopyUnderWay();
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;

private:
    bool heldHere_ = false;
    unsigned char before_[128]; // the thread's signal mask before, where it was changed here
};

} // namespace velmora::files
