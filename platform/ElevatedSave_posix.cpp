/*
 * Carries a save from the window to a helper process over two pipes and brings the outcome back.
 * ElevatedSaver::save starts the helper if none runs, streams the request and waits for the
 * answer, while serveSaveRequests at the other end feeds the frames straight into saveHostsFile.
 * The helper's ends of the pipes block; the window's do not, so that it can call back while it
 * waits. A broken exchange ends in lost(), which reaps the helper, and the next save starts a new
 * one.
 */
#include "ElevatedSave.h"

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

// POSIX leaves it to the program to declare environ; start() hands it on, so the child gets the
// window's environment.
extern char** environ;

namespace platform {

namespace {

// A request: magic, the expected state, then the content in frames of at most kMaxFrame bytes,
// each led by its length; an empty frame ends it. An answer: magic, then the outcome.
constexpr char kRequestMagic[8] = {'V', 'L', 'M', 'S', 'A', 'V', 'E', '1'};
constexpr char kAnswerMagic[8] = {'V', 'L', 'M', 'A', 'N', 'S', 'W', '1'};
// 16 MiB, which bounds the buffer FrameReader allocates for one frame.
constexpr std::uint32_t kMaxFrame = std::uint32_t{16} << 20;
constexpr std::uint32_t kMaxText = 64 << 10;

void ignoreBrokenPipes() {
    // A helper that is gone must fail a write, not end the program.
    static std::once_flag once;
    // With the signal ignored, write returns -1 with EPIPE, which writeFull and send report as
    // false. The setting holds for the whole process.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

template <class T> void put(std::string& out, T value) {
    // The type of the argument decides how many bytes go out, hence the casts to fixed-width types
    // at the calls. The bytes are in native order, as both ends run on one machine.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
    // The length is cut like the text below, or the reader would wait for bytes that never come.
    put(out, static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kMaxText)));
    out.append(text, 0, kMaxText);
}

// getState and the reads at the end of save() take these fields in this same order; change them
// together.
void putState(std::string& out, const FileState& state) {
    put(out, static_cast<std::uint8_t>(state.exists));
    put(out, state.device);
    put(out, state.inode);
    put(out, state.content.size);
    put(out, state.content.hash);
}

// Blocking reads and writes, for the helper.
bool readFull(int fd, void* to, std::size_t size, bool* nothingAtAll = nullptr) {
    auto* p = static_cast<char*>(to);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Set only when the input ended before the first byte, which tells a window that
            // closed between requests from one that stopped inside a magic. A read error does not
            // count as a close. On success the flag is left untouched, so the caller initialises
            // it.
            if (nothingAtAll)
                *nothingAtAll = n == 0 && got == 0;
            return false;
        }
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
        // A pipe may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

template <class T> bool get(int fd, T& value) {
    return readFull(fd, &value, sizeof value);
}

bool getState(int fd, FileState& state) {
    std::uint8_t exists = 0;
    // Any byte other than 0 or 1 means the two sides are out of step, and the request is refused.
    if (!get(fd, exists) || exists > 1 || !get(fd, state.device) || !get(fd, state.inode) ||
        !get(fd, state.content.size) || !get(fd, state.content.hash))
        return false;
    state.exists = exists == 1;
    return true;
}

// Thrown out through saveHostsFile, whose source can otherwise only say that there is more content
// or that it has ended. A request cut short must not pass for a complete one.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed request") {}
};

// The content frames of one request, read as the save asks for them.
class FrameReader {
public:
    FrameReader(int in, std::uint64_t maxContent) : in_(in), maxContent_(maxContent) {}
    bool next(std::string& chunk) {
        // Without this, a call after the end would take the next request's magic for a frame
        // length.
        if (ended_)
            return false;
        std::uint32_t length = 0;
        if (!get(in_, length))
            throw Malformed();
        if (length == 0) {
            ended_ = true;
            return false;
        }
        // Counted before the frame is read, so content past the limit is refused without
        // allocating or reading it. With a limit of 20 MiB, a second frame of 16 MiB brings the
        // total to 32 MiB and throws.
        total_ += length;
        if (length > kMaxFrame || total_ > maxContent_)
            throw Malformed();
        chunk.resize(length);
        if (!readFull(in_, chunk.data(), length))
            throw Malformed();
        return true;
    }
    // Reads what the save did not need, up to the request's end.
    void skipRest() {
        // The pipe has to stand at the next magic when serveSaveRequests goes round again, even if
        // the save returned before asking for all the content.
        for (std::string chunk; next(chunk);) {
        }
    }

private:
    int in_;
    std::uint64_t maxContent_;
    std::uint64_t total_ = 0;
    bool ended_ = false;
};

std::string answerOf(const FileOutcome& outcome) {
    std::string out(kAnswerMagic, sizeof kAnswerMagic);
    put(out, static_cast<std::int32_t>(outcome.status));
    put(out, static_cast<std::int32_t>(outcome.error));
    put(out, static_cast<std::int32_t>(outcome.kind));
    putState(out, outcome.state);
    for (const std::string* text : {&outcome.failedPath, &outcome.link, &outcome.folder,
                                    &outcome.attribute, &outcome.safetyCopy})
        putText(out, *text);
    return out;
}

// Empty means no override, so setting an empty command brings the pkexec one back.
std::vector<std::string>& commandOverride() {
    static std::vector<std::string> value;
    return value;
}

} // namespace

int serveSaveRequests(int in, int out, const std::string& path, std::uint64_t maxContent) {
    ignoreBrokenPipes();
    for (;;) {
        char magic[sizeof kRequestMagic];
        bool closed = false;
        // An end between requests is the normal way to finish, status 0; an end or error within
        // the magic gives 2.
        if (!readFull(in, magic, sizeof magic, &closed))
            return closed ? 0 : 2;
        FileState expected;
        if (std::memcmp(magic, kRequestMagic, sizeof magic) != 0 || !getState(in, expected))
            return 2;
        // A new reader for each request, so that the total and the end mark start afresh.
        FrameReader frames(in, maxContent);
        FileOutcome result;
        try {
            result = saveHostsFile(path, expected,
                                   [&frames](std::string& chunk) { return frames.next(chunk); });
            frames.skipRest();
        } catch (const Malformed&) {
            return 2; // the save was abandoned; the file is as it was
        }
        if (!writeFull(out, answerOf(result)))
            return 0; // the window is gone
    }
}

std::vector<std::string> elevatedSaveCommand() {
    if (!commandOverride().empty())
        return commandOverride();
    return {"pkexec", VELMORA_HELPER_PATH};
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
    // Close-on-exec keeps the window's ends out of the child. A helper that inherited the write
    // end of its own input would never see it close, and stop() would wait forever.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 do not carry close-on-exec, so these two stay open in the helper.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (std::string& word : command_)
        argv.push_back(word.data());
    // posix_spawnp needs the null at the end. The other pointers lead into command_, which must
    // not change before the call.
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The window must not keep the helper's ends: while it held the write end of fromChild, a
    // helper that died would not show as an end of input.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        pid_ = -1;
        // posix_spawnp returns its error instead of setting errno, which is where save() looks for
        // the reason.
        errno = spawned;
        return false;
    }
    toHelper_ = toChild[1];
    fromHelper_ = fromChild[0];
    // Non-blocking mode belongs to the window's end of each pipe alone; the helper's reads and
    // writes still block.
    fcntl(toHelper_, F_SETFL, fcntl(toHelper_, F_GETFL) | O_NONBLOCK);
    fcntl(fromHelper_, F_SETFL, fcntl(fromHelper_, F_GETFL) | O_NONBLOCK);
    return true;
}

// Both pipes close before the wait, since a helper waiting for a request exits only at the end of
// its input. After lost() or a failed start() the members are all -1 and nothing happens.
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

// Needs a running helper, as it closes and waits unconditionally. The exit status is the only sign
// of whether the rights were refused or the helper broke off. With pid_ back at -1, the next save
// starts a helper again.
FileOutcome ElevatedSaver::lost() {
    close(toHelper_);
    close(fromHelper_);
    toHelper_ = fromHelper_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    FileOutcome out;
    // pkexec ends with 126 when the password dialog was dismissed, 127 when not authorized.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        out.status = FileStatus::Declined;
    } else {
        out.status = FileStatus::Failed;
        out.error = EPIPE;
    }
    return out;
}

FileOutcome ElevatedSaver::save(const FileState& expected, const ChunkSource& source,
                                const std::function<void()>& whileWaiting) {
    ignoreBrokenPipes();
    if (pid_ < 0 && !start()) {
        FileOutcome out;
        out.error = errno;
        return out;
    }
    const auto wait = [&](int fd, short events) {
        pollfd p{fd, events, 0};
        // Only a poll that times out after 100 ms calls back, so a long wait gives about ten calls
        // a second and a pipe that is ready gives none.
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

    std::string header(kRequestMagic, sizeof kRequestMagic);
    putState(header, expected);
    if (!send(header))
        return lost();
    try {
        for (std::string chunk; source(chunk);) {
            // Cuts a chunk to the frame limit: 40 MiB go out as frames of 16, 16 and 8 MiB. An
            // empty chunk sends nothing, as a frame of length 0 would end the request.
            for (std::string_view rest = chunk; !rest.empty();) {
                const std::string_view piece = rest.substr(0, kMaxFrame);
                std::string frame;
                put(frame, static_cast<std::uint32_t>(piece.size()));
                if (!send(frame) || !send(piece))
                    return lost();
                rest.remove_prefix(piece.size());
            }
        }
    } catch (...) {
        stop(); // a request cut short: the helper abandons it and the file stays as it was
        throw;
    }
    std::string end;
    put(end, std::uint32_t{0});
    if (!send(end))
        return lost();

    char magic[sizeof kAnswerMagic];
    std::int32_t status = 0, error = 0, kind = 0;
    std::uint8_t exists = 0;
    FileOutcome out;
    // The fields come in the order answerOf writes them. A wrong magic or a short answer leaves
    // the stream at an unknown place, so the helper is given up rather than used again.
    if (!receive(magic, sizeof magic) || std::memcmp(magic, kAnswerMagic, sizeof magic) != 0 ||
        !receive(&status, sizeof status) || !receive(&error, sizeof error) ||
        !receive(&kind, sizeof kind) || !receive(&exists, sizeof exists) ||
        !receive(&out.state.device, sizeof out.state.device) ||
        !receive(&out.state.inode, sizeof out.state.inode) ||
        !receive(&out.state.content.size, sizeof out.state.content.size) ||
        !receive(&out.state.content.hash, sizeof out.state.content.hash))
        return lost();
    for (std::string* text :
         {&out.failedPath, &out.link, &out.folder, &out.attribute, &out.safetyCopy}) {
        std::uint32_t length = 0;
        // Checked before the resize, so that a bad length cannot make the window allocate up to 4
        // GiB.
        if (!receive(&length, sizeof length) || length > kMaxText)
            return lost();
        text->resize(length);
        if (!receive(text->data(), length))
            return lost();
    }
    out.status = static_cast<FileStatus>(status);
    out.error = error;
    out.kind = static_cast<FileKind>(kind);
    out.state.exists = exists == 1;
    return out;
}

} // namespace platform
