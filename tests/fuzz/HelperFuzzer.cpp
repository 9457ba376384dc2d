// Arbitrary bytes, as a window would send them, fed to the privileged helper's request loop on
// a scratch hosts file: whatever comes, the file afterwards is either untouched or exactly the
// content of a complete request whose size and digest matched, and nothing of ours is left.
//
// The first byte chooses: bit 0, the file is hard-linked (rewritten in place) or not; bit 1, the
// rest is the content of one request sealed with its true size and digest, or the raw bytes
// that follow a header naming the file as it is; bit 2, a recover request comes first (with
// nothing cut short, it changes nothing). Raw bytes may hold further requests of either kind.
// Bit 3: an earlier save of the file in place was killed first, at the step bits 4 and 5 choose
// (its journal written, the copy under way, the copy done), and with bit 6 another program then
// appended to the file: whatever comes, the helper or the next start's read sees to it, and the
// file is the old content, the killed save's whole new content (once its copy was done), a
// complete request's content, or, after another program's change, exactly that program's.
#include "BytesReader.h"
#include "HelperProtocol.h"
#include "HelperServer.h"
#include "HostsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

const std::string kOld = "127.0.0.1 localhost\r\n# 屏蔽\r\n";

struct Scratch {
    std::string folder;
    std::string hosts;
    std::string other;
    std::string journals;
    int null = -1;
    Scratch() {
        char pattern[] = "/dev/shm/velmora-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        folder = made;
        hosts = folder + "/hosts";
        other = folder + "/other-name";
        journals = folder + "/journals";
        mkdir(journals.c_str(), 0700);
        files::setJournalFolder(journals);
        null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    ~Scratch() {
        unlink(hosts.c_str());
        unlink(other.c_str());
        rmdir(journals.c_str());
        rmdir(folder.c_str());
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string contentOf(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string name = entry->d_name; name != "." && name != "..")
                names.push_back(name);
        closedir(dir);
    }
    return names;
}

// More than one piece of a copy, so a copy killed after its first piece leaves a torn file.
const std::string kKilled((std::size_t{1} << 20) + 4096, 'k');

// A save of the killed content, killed at the step: what a crash leaves.
void killedSaveAt(const std::string& path, const files::FileState& seen, const char* step) {
    const pid_t child = fork();
    if (child == 0) {
        files::setSaveStepHook([step](std::string_view reached) {
            if (reached == step)
                raise(SIGKILL);
        });
        files::saveHostsFile(path, seen, [done = false](std::string_view& chunk) mutable {
            chunk = done ? std::string_view() : std::string_view(kKilled);
            done = true;
            return !chunk.empty();
        });
        _exit(0);
    }
    int status = 0;
    pid_t waited = -1;
    // libFuzzer's own alarm, which checks for slow inputs, may interrupt the wait.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (child < 0 || waited != child || !WIFSIGNALED(status))
        std::abort();
}

void removeKeptCopies(const std::string& folder) {
    for (const std::string& name : entriesOf(folder))
        if (name.ends_with(".before-save") || name.ends_with(".after-save"))
            unlink((folder + "/" + name).c_str());
}

// The contents of the complete, matching requests in the bytes, read on their own.
std::vector<std::string> completeRequests(const std::string& bytes, std::uint64_t bound) {
    std::vector<std::string> found;
    helper::protocol::RequestReader reader(BytesReader(bytes), bound);
    for (;;) {
        files::FileState state;
        const helper::protocol::RequestStart start = reader.begin(state);
        if (start == helper::protocol::RequestStart::Recover)
            continue;
        if (start != helper::protocol::RequestStart::Request)
            return found;
        std::string content;
        try {
            for (std::string chunk; reader.next(chunk);)
                content += chunk;
        } catch (const helper::protocol::Malformed&) {
            return found;
        }
        found.push_back(content);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Scratch& s = scratch();
    const bool linked = (data[0] & 1) != 0;
    const bool sealed = (data[0] & 2) != 0;
    const bool recoverFirst = (data[0] & 4) != 0;
    const bool killedFirst = (data[0] & 8) != 0;
    static constexpr const char* kSteps[] = {"journal written", "copying", "copied", "copying"};
    const char* killedAt = kSteps[(data[0] >> 4) & 3];
    const bool changedAfter = killedFirst && (data[0] & 64) != 0;
    const bool inPlace = linked || killedFirst;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::uint64_t kBound = 1 << 20;

    unlink(s.hosts.c_str());
    unlink(s.other.c_str());
    const int fd = open(s.hosts.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, kOld.data(), kOld.size()) != static_cast<ssize_t>(kOld.size()))
        std::abort();
    close(fd);
    if (inPlace && link(s.hosts.c_str(), s.other.c_str()) != 0)
        std::abort();
    files::FileOutcome read = files::readHostsFile(s.hosts, nullptr, [](std::string_view) {});
    if (read.status != files::FileStatus::Done)
        std::abort();

    std::string theirs;
    if (killedFirst) {
        killedSaveAt(s.hosts, read.state, killedAt);
        if (changedAfter) {
            const std::string line = "172.17.0.5 db\r\n";
            theirs = contentOf(s.hosts) + line;
            const int append = open(s.hosts.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (append < 0 ||
                write(append, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                std::abort();
            close(append);
        }
    }

    std::string input = recoverFirst ? helper::protocol::recoverRequest() : std::string();
    input += helper::protocol::requestHeader(read.state);
    if (sealed) {
        files::DigestBuilder digest;
        digest.add(rest);
        if (!rest.empty())
            input += helper::protocol::frameHeader(static_cast<std::uint32_t>(rest.size())) + rest;
        input += helper::protocol::requestEnd(digest.result());
    } else {
        input += rest;
    }
    const int in = memfd_create("request", MFD_CLOEXEC);
    if (in < 0 || write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        lseek(in, 0, SEEK_SET) != 0)
        std::abort();
    const int status = helper::serveSaveRequests(in, s.null, s.hosts, kBound);
    close(in);
    if (status != 0 && status != 2)
        std::abort();

    // The next start: its read sees to whatever is left.
    if (killedFirst && files::readHostsFile(s.hosts, nullptr, [](std::string_view) {}).status !=
                           files::FileStatus::Done)
        std::abort();
    const std::string now = contentOf(s.hosts);
    bool allowed = now == kOld || (killedFirst && killedAt == kSteps[2] && now == kKilled);
    for (const std::string& content : completeRequests(input, kBound))
        allowed = allowed || now == content;
    if (changedAfter)
        allowed = now == theirs;
    if (!allowed || (sealed && !killedFirst && now != rest))
        std::abort();
    if (inPlace && contentOf(s.other) != now)
        std::abort();
    if (changedAfter)
        removeKeptCopies(s.journals);
    if (!entriesOf(s.journals).empty() || entriesOf(s.folder).size() != (inPlace ? 3u : 2u))
        std::abort();
    return 0;
}
