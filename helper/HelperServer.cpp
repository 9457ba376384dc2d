#include "HelperServer.h"

#include "HelperProtocol.h"
#include "PosixIo_linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::helper {

namespace {

// Blocking reads, for the helper. Inlined into the protocol's reads, so that a read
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

// A save request's content, held in memory of the helper's own until the save asks for it.
class Spool {
public:
    Spool() : fd_(memfd_create("velmora-request", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {}
    ~Spool() {
        if (fd_ >= 0)
            close(fd_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Reads the request's whole content into the spool; false when it cannot be kept. Throws
    // protocol::Malformed for a request cut short, too long, or not matching its size and
    // digest.
    template <class Request> bool fill(Request& request) {
        if (fd_ < 0)
            return false;
        for (std::string chunk; request.next(chunk);) {
            if (!files::posix::writeAll(fd_, chunk))
                return false;
            size_ += chunk.size();
        }
        // Checked and ours alone, it cannot change from here on.
        const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        return fcntl(fd_, F_ADD_SEALS, seals) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
    }

    // The content again, a piece at a time, as the save asks for it.
    bool next(std::string& chunk) {
        constexpr std::uint64_t kPiece = 1 << 20;
        const std::uint64_t left = size_ - read_;
        if (left == 0)
            return false;
        chunk.resize(static_cast<std::size_t>(std::min(left, kPiece)));
        if (!readFull(fd_, chunk.data(), chunk.size()))
            throw std::runtime_error("the spooled request cannot be read back");
        read_ += chunk.size();
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
};

// The number after "TracerPid:" in a /proc status file; -1 where there is none.
long tracerIn(std::string_view status) {
    constexpr std::string_view kField = "\nTracerPid:";
    const std::size_t at = status.find(kField);
    if (at == std::string_view::npos)
        return -1;
    std::size_t i = at + kField.size();
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t'))
        ++i;
    long tracer = -1;
    for (; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i)
        tracer = (tracer < 0 ? 0 : tracer * 10) + (status[i] - '0');
    return tracer;
}

} // namespace

bool windowIsPrivate(pid_t window) {
    if (window <= 1 || getppid() != window)
        return false;
    // The files in its /proc folder (not the folder itself) belong to the administrator.
    const std::string file = "/proc/" + std::to_string(window) + "/status";
    const int statusFile = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (statusFile < 0)
        return false;
    struct stat st {};
    bool hidden = fstat(statusFile, &st) == 0 && st.st_uid == 0;
    std::string status(8192, '\0');
    std::size_t got = 0;
    for (ssize_t n; got < status.size() &&
                    (n = read(statusFile, status.data() + got, status.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            hidden = false;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(statusFile);
    status.resize(got);
    return hidden && tracerIn(status) == 0 && getppid() == window;
}

int serveSaveRequests(int in, int out, const std::string& path, std::uint64_t maxContent,
                      pid_t window) {
    // A window that is gone must end the helper through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Another process of the user that traces the window, or could open its pipes, could speak
    // for it: such a window is never served.
    const auto reachedByOthers = [window] { return window != 0 && !windowIsPrivate(window); };
    if (reachedByOthers())
        return 4;
    protocol::RequestReader request(
        [in](void* to, std::size_t size) { return readFull(in, to, size); }, maxContent);
    for (;;) {
        files::FileState expected;
        files::FileOutcome result;
        try {
            switch (request.begin(expected)) {
            case protocol::RequestStart::Closed:
                return 0;
            case protocol::RequestStart::Malformed:
                return 2;
            case protocol::RequestStart::Recover:
                if (reachedByOthers())
                    return 4;
                result = files::recoverInterruptedSave(path);
                break;
            case protocol::RequestStart::Request: {
                // The whole content comes, matches its size and digest, and is kept here before
                // the save takes the journal folder's lock: a window that stops half-way through
                // a request holds up no other save (another user's window, the administrator's
                // own). Whatever ends a request early, the file is as it was.
                Spool spool;
                if (!spool.fill(request))
                    return 3;
                if (reachedByOthers())
                    return 4;
                std::string piece;
                result = files::saveHostsFile(path, expected, [&](std::string_view& chunk) {
                    if (!spool.next(piece))
                        return false;
                    chunk = piece;
                    return true;
                });
                break;
            }
            }
        } catch (const protocol::Malformed&) {
            return 2;
        } catch (...) {
            return 3; // out of memory, say
        }
        if (!files::posix::writeAll(out, protocol::answer(result)))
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
    // A stack as small as the caller may set would end the helper where it chose; the threads
    // started later take the same size.
    constexpr rlim_t kStack = rlim_t{8} << 20;
    if (rlimit stack{}; getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur < kStack) {
        const rlimit enough{kStack, std::max(stack.rlim_max, kStack)};
        if (setrlimit(RLIMIT_STACK, &enough) != 0) {
            stack.rlim_cur = std::min(kStack, stack.rlim_max);
            setrlimit(RLIMIT_STACK, &stack);
        }
    }
    if (pthread_attr_t threads; pthread_getattr_default_np(&threads) == 0) {
        pthread_attr_setstacksize(&threads, kStack);
        pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
    // Nor may a low priority the caller set hold a copy back half-way for as long as the
    // machine is busy: the nice value, the scheduling policy and the disk's priority go back to
    // the defaults (each thread started later inherits them).
    setpriority(PRIO_PROCESS, 0, 0);
    const sched_param normal{};
    sched_setscheduler(0, SCHED_OTHER, &normal);
    constexpr int kIoprioWhoProcess = 1, kIoprioDefault = 0;
    syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioDefault);
    umask(022);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            std::signal(signal, SIG_DFL);
    // The terminal the window was started from must not stop a copy half-way (its stop key
    // reaches every process of the window's group, this one too).
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        std::signal(stop, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace velmora::helper
