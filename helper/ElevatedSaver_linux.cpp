#include "ElevatedSaver.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

std::vector<std::string>& commandOverride() {
    static std::vector<std::string> value;
    return value;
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

bool ElevatedSaver::start() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The window ignores broken pipes and file-size signals for itself; its children do not.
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
    const int spawned =
        argv[0][0] == '/' ? posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ)
                          : ENOENT;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        pid_ = -1;
        errno = spawned;
        return false;
    }
    toHelper_ = toChild[1];
    fromHelper_ = fromChild[0];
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
    files::FileOutcome out;
    // pkexec ends with 126 when the password dialog was dismissed, 127 when not authorized.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        out.status = files::FileStatus::Declined;
    } else {
        out.status = files::FileStatus::Failed;
        out.error = EPIPE;
    }
    return out;
}

files::FileOutcome ElevatedSaver::save(const files::FileState& expected,
                                       const files::ChunkSource& source,
                                       const std::function<void()>& whileWaiting) {
    ignoreBrokenPipes();
    if (pid_ < 0 && !start()) {
        files::FileOutcome out;
        out.error = errno;
        return out;
    }
    const auto wait = [&](int fd, short events) {
        pollfd p{fd, events, 0};
        if (poll(&p, 1, 100) == 0 && whileWaiting)
            whileWaiting();
    };
    const auto send = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = write(toHelper_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                wait(toHelper_, POLLOUT);
            } else {
                return false;
            }
        }
        return true;
    };
    const auto receive = [&](void* to, std::size_t size) {
        auto* p = static_cast<char*>(to);
        while (size > 0) {
            const ssize_t n = read(fromHelper_, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                wait(fromHelper_, POLLIN);
            } else {
                return false;
            }
        }
        return true;
    };

    if (!send(protocol::requestHeader(expected)))
        return lost();
    files::DigestBuilder digest;
    try {
        for (std::string chunk; source(chunk);) {
            digest.add(chunk);
            for (std::string_view rest = chunk; !rest.empty();) {
                const std::string_view piece = rest.substr(0, protocol::kMaxFrame);
                if (!send(protocol::frameHeader(static_cast<std::uint32_t>(piece.size()))) ||
                    !send(piece))
                    return lost();
                rest.remove_prefix(piece.size());
            }
        }
    } catch (...) {
        stop(); // a request cut short: the helper abandons it and the file stays as it was
        throw;
    }
    if (!send(protocol::requestEnd(digest.result())))
        return lost();
    files::FileOutcome out;
    if (!protocol::readAnswer(receive, out))
        return lost();
    return out;
}

files::FileOutcome ElevatedSaver::recover(const std::function<void()>&) {
    files::FileOutcome out;
    out.error = ENOSYS;
    return out;
}

} // namespace velmora::helper
