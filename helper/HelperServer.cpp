#include "HelperServer.h"

#include "HelperProtocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::helper {

namespace {

// Blocking reads and writes, for the helper. Inlined into the protocol's reads, so that a read
// into a field of known size is one the C library checks as well.
[[gnu::always_inline]] inline bool readFull(int fd, void* to, std::size_t size) {
    auto* p = static_cast<char*>(to);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFull(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

int serveSaveRequests(int in, int out, const std::string& path, std::uint64_t maxContent) {
    // A window that is gone must end the helper through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    protocol::RequestReader request(
        [in](void* to, std::size_t size) { return readFull(in, to, size); }, maxContent);
    for (;;) {
        files::FileState expected;
        switch (request.begin(expected)) {
        case protocol::RequestStart::Closed:
            return 0;
        case protocol::RequestStart::Malformed:
            return 2;
        case protocol::RequestStart::Request:
            break;
        }
        files::FileOutcome result;
        // Whatever ends a request early, the file is as it was: nothing is written into it
        // before the whole content has come, matched its digest and been stored elsewhere.
        try {
            result = files::saveHostsFile(
                path, expected, [&request](std::string& chunk) { return request.next(chunk); });
            request.skipRest();
        } catch (const protocol::Malformed&) {
            return 2;
        } catch (...) {
            return 3; // out of memory, say
        }
        if (!writeFull(out, protocol::answer(result)))
            return 0; // the window is gone
    }
}

void prepareHelperProcess() {
    // Nothing the caller set may decide how the save ends: no limit on memory, file size or
    // time cut it short, no signal it blocked or ignored is missed, no umask widens a file.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA, RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_LOCKS}) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(resource, &unlimited) != 0) {
            rlimit now{};
            if (getrlimit(resource, &now) == 0) {
                now.rlim_cur = now.rlim_max;
                setrlimit(resource, &now);
            }
        }
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 256) {
        files.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(files.rlim_max, 256), 1024);
        files.rlim_max = std::max(files.rlim_max, files.rlim_cur);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    umask(022);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace velmora::helper
