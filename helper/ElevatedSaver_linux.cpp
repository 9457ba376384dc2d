#include "ElevatedSaver.h"

#include "HelperProtocol.h"
#include "PrivateProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::helper {

namespace {

void ignoreBrokenPipes() {
    // A helper that is gone must fail a write, not end the program.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The program the command runs with the administrator's rights: the one pkexec is given (as its
// first argument, without options, as elevatedSaveCommand has it), else the command's own.
const std::string& helperOf(const std::vector<std::string>& command) {
    if (command.size() >= 2 && command[0].ends_with("/pkexec"))
        return command[1];
    return command[0];
}

// 0 when path names a program that can be run, else why not. Absolute paths only: nothing is
// searched for.
int whyNotRunnable(const std::string& path) {
    struct stat st {};
    if (!path.starts_with('/'))
        return ENOENT;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 ? 0 : EACCES;
}

files::FileOutcome notStarted(int error, const std::string& program) {
    files::FileOutcome out;
    out.status = files::FileStatus::NotStarted;
    out.error = error;
    out.failedPath = program;
    return out;
}

std::vector<std::string>& commandOverride() {
    static std::vector<std::string> value;
    return value;
}

// Inlined into the answer's reads, so that a read into a field of known size is one the C
// library checks as well.
[[gnu::always_inline]] inline bool receiveFrom(int fd, void* to, std::size_t size,
                                               const std::function<void()>& whileWaiting) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 100) == 0 && whileWaiting)
                whileWaiting();
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> elevatedSaveCommand() {
    if (!commandOverride().empty())
        return commandOverride();
    // Both by absolute path: a program of the user's earlier on PATH must not be the one that
    // asks for the administrator's password.
    return {"/usr/bin/pkexec", VELMORA_HELPER_PATH};
}

void setElevatedSaveCommand(std::vector<std::string> command) {
    commandOverride() = std::move(command);
}

ElevatedSaver::ElevatedSaver(std::vector<std::string> command) : command_(std::move(command)) {}

ElevatedSaver::~ElevatedSaver() {
    stop();
}

bool ElevatedSaver::start(files::FileOutcome& problem) {
    if (command_.empty()) {
        problem = notStarted(ENOENT, {});
        return false;
    }
    const std::string& helper = helperOf(command_);
    // pkexec ends with 127 both when the user is not authorized and when it cannot run the
    // program: a helper that is not there must be told apart before anyone is asked.
    for (const std::string* program :
         std::initializer_list<const std::string*>{&command_[0], &helper})
        if (const int error = whyNotRunnable(*program); error != 0) {
            problem = notStarted(error, *program);
            return false;
        }
    // The pipes below must be the window's alone (the program's main has done this already).
    if (!files::makeProcessPrivate()) {
        problem = notStarted(errno, helper);
        return false;
    }
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        problem = notStarted(errno, helper);
        return false;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        problem = notStarted(errno, helper);
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The window ignores broken pipes and file-size signals and blocks the terminating ones for
    // itself; its children do not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (std::string& word : command_)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The program by its path as given, never searched for.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        pid_ = -1;
        problem = notStarted(spawned, helper);
        return false;
    }
    toHelper_ = toChild[1];
    fromHelper_ = fromChild[0];
    answered_ = false;
    fcntl(toHelper_, F_SETFL, fcntl(toHelper_, F_GETFL) | O_NONBLOCK);
    fcntl(fromHelper_, F_SETFL, fcntl(fromHelper_, F_GETFL) | O_NONBLOCK);
    return true;
}

void ElevatedSaver::stop() {
    if (toHelper_ >= 0)
        close(toHelper_); // the helper sees its input end and exits
    if (fromHelper_ >= 0)
        close(fromHelper_);
    toHelper_ = fromHelper_ = -1;
    if (pid_ > 0)
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    pid_ = -1;
}

files::FileOutcome ElevatedSaver::lost() {
    close(toHelper_);
    close(fromHelper_);
    toHelper_ = fromHelper_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (answered_) {
        files::FileOutcome out;
        out.status = files::FileStatus::Failed;
        out.error = EPIPE;
        return out;
    }
    // pkexec ends with 126 when the password dialog was dismissed, 127 when not authorized (the
    // helper was seen to be there before it started).
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        files::FileOutcome out;
        out.status = files::FileStatus::Declined;
        return out;
    }
    // Ended before its first answer in a way of its own (pkexec's other failures, a helper that
    // could not run): no number of the system's says more than that the exchange broke off.
    return notStarted(EIO, helperOf(command_));
}

bool ElevatedSaver::send(std::string_view bytes, const std::function<void()>& whileWaiting) {
    while (!bytes.empty()) {
        const ssize_t n = write(toHelper_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{toHelper_, POLLOUT, 0};
            if (poll(&p, 1, 100) == 0 && whileWaiting)
                whileWaiting();
        } else {
            return false;
        }
    }
    return true;
}

files::FileOutcome ElevatedSaver::answer(const std::function<void()>& whileWaiting) {
    files::FileOutcome out;
    if (!protocol::readAnswer(
            [&](void* to, std::size_t size) {
                return receiveFrom(fromHelper_, to, size, whileWaiting);
            },
            out))
        return lost();
    answered_ = true;
    return out;
}

files::FileOutcome ElevatedSaver::save(const files::FileState& expected,
                                       const files::ChunkSource& source,
                                       const std::function<void()>& whileWaiting) {
    ignoreBrokenPipes();
    if (files::FileOutcome problem; pid_ < 0 && !start(problem))
        return problem;
    if (!send(protocol::requestHeader(expected), whileWaiting))
        return lost();
    files::DigestBuilder digest;
    try {
        for (std::string_view chunk; source(chunk);) {
            digest.add(chunk);
            for (std::string_view rest = chunk; !rest.empty();) {
                const std::string_view piece = rest.substr(0, protocol::kMaxFrame);
                if (!send(protocol::frameHeader(static_cast<std::uint32_t>(piece.size())),
                          whileWaiting) ||
                    !send(piece, whileWaiting))
                    return lost();
                rest.remove_prefix(piece.size());
            }
        }
    } catch (...) {
        stop(); // a request cut short: the helper abandons it and the file stays as it was
        throw;
    }
    if (!send(protocol::requestEnd(digest.result()), whileWaiting))
        return lost();
    return answer(whileWaiting);
}

files::FileOutcome ElevatedSaver::recover(const std::function<void()>& whileWaiting) {
    ignoreBrokenPipes();
    if (files::FileOutcome problem; pid_ < 0 && !start(problem))
        return problem;
    if (!send(protocol::recoverRequest(), whileWaiting))
        return lost();
    return answer(whileWaiting);
}

} // namespace velmora::helper
