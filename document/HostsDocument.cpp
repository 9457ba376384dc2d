#include "HostsDocument.h"

#include "KeptThreads.h"

#include <exception>
#include <new>
#include <thread>

namespace velmora::document {

namespace {

// A save the process's own rights cannot do goes to the administrator's helper.
bool needsRights(const files::FileOutcome& outcome) {
    return outcome.status == files::FileStatus::Failed && outcome.denied &&
           outcome.attribute.empty();
}

} // namespace

HostsDocument::HostsDocument(core::AnsiCodePage ansi, bool newFileCrLf, core::ByteAllocator memory)
    : ansi_(ansi), newFilesUseCrLf_(newFileCrLf), memory_(memory), lines_(ansi, {}) {}

HostsDocument::~HostsDocument() = default;

bool HostsDocument::readWhole() const {
    return lastLoad_.status == LoadStatus::Read || lastLoad_.status == LoadStatus::Missing;
}

// A read begun on a thread of its own, for the load of its path to take.
struct HostsDocument::ReadAhead {
    std::string path;
    std::optional<FileRead> read;
    std::exception_ptr thrown;
    std::thread thread; // last: it starts once the rest is made
    ~ReadAhead() {
        if (thread.joinable())
            thread.join();
    }
};

HostsDocument::FileRead HostsDocument::readFile(const std::string& path) const {
    // The search's threads start beside the reading, rather than at the first search, where
    // under Wine starting one takes longer than the search.
    core::KeptThreads::shared().prepare();
    FileRead read{{}, core::HostsLines(ansi_, {})};
    LoadOutcome& outcome = read.outcome;
    core::ByteBlock bytes;
    // Read straight into the block, which holds them from then on.
    outcome.file = files::readHostsFileInto(
        path,
        [&](std::size_t size) {
            bytes = core::ByteBlock(size, memory_);
            return bytes.room();
        },
        [&](std::string_view chunk) { bytes.append(chunk); });
    switch (outcome.file.status) {
    case files::FileStatus::Done:
        try {
            read.lines = core::indexHostsBytes(std::move(bytes), ansi_);
        } catch (const core::HostsFormatError& e) {
            // What the read did first (a journal carried out) is still told.
            outcome.status = LoadStatus::Undecodable;
            outcome.formatError = e.kind();
            break;
        } catch (const std::bad_alloc&) { // no memory left for the index
            outcome = {LoadStatus::Failed, files::outOfMemory(path, outcome.file), {}};
            break;
        }
        outcome.status = LoadStatus::Read;
        break;
    case files::FileStatus::Missing:
        // Nothing there to lose, so the first save may create it.
        outcome.status = LoadStatus::Missing;
        break;
    case files::FileStatus::Interrupted:
        outcome.status = LoadStatus::Interrupted;
        break;
    default:
        outcome.status = LoadStatus::Failed;
        break;
    }
    return read;
}

void HostsDocument::readAhead(std::string path) {
    // Where it cannot begin (no thread or memory left), the load reads the file itself.
    try {
        auto ahead = std::make_unique<ReadAhead>();
        ahead->path = std::move(path);
        ahead->thread = std::thread([this, into = ahead.get()] {
            try {
                into->read.emplace(readFile(into->path));
            } catch (...) {
                into->thrown = std::current_exception();
            }
        });
        ahead_ = std::move(ahead);
    } catch (const std::exception&) {
    }
}

LoadOutcome HostsDocument::load(std::string path) {
    // The old bytes go before the new are read, so two files are never held at once.
    lines_ = core::HostsLines(ansi_, {});
    lastLoad_ = {};
    path_ = std::move(path);
    std::optional<FileRead> read;
    if (const std::unique_ptr<ReadAhead> ahead = std::move(ahead_)) {
        ahead->thread.join();
        if (ahead->path == path_) {
            if (ahead->thrown)
                std::rethrow_exception(ahead->thrown);
            read = std::move(ahead->read);
        }
    }
    if (!read)
        read.emplace(readFile(path_));
    lines_ = std::move(read->lines);
    if (read->outcome.status == LoadStatus::Read)
        fileState_ = read->outcome.file.state;
    else if (read->outcome.status == LoadStatus::Missing)
        fileState_ = {};
    lastLoad_ = std::move(read->outcome);
    return lastLoad_;
}

void HostsDocument::append(std::u16string_view line) {
    lines_.append(line);
}

void HostsDocument::removeSorted(const std::vector<std::size_t>& rows) {
    removeRuns(core::runsOf(rows));
}

void HostsDocument::removeRuns(const std::vector<core::LineRun>& runs) {
    if (!runs.empty())
        lines_.removeRuns(runs);
}

core::LineBreak HostsDocument::lineBreak() const {
    // A file that has no break yet takes the system's.
    return lines_.mostUsedBreak().value_or(newFilesUseCrLf_ ? core::LineBreak::CrLf
                                                            : core::LineBreak::Lf);
}

helper::ElevatedSaver& HostsDocument::elevated() {
    if (!elevated_)
        elevated_ = std::make_unique<helper::ElevatedSaver>(helper::elevatedSaveCommand());
    return *elevated_;
}

files::FileOutcome HostsDocument::saveElevated(const std::function<void()>& whileWaiting) {
    core::HostsWriter writer(lines_, lineBreak());
    return elevated().save(
        fileState_, [&](std::string_view& chunk) { return writer.next(chunk); }, whileWaiting);
}

SaveOutcome HostsDocument::save(const std::function<void()>& whileWaiting) {
    if (!readWhole())
        return {true, {}};
    SaveOutcome saved;
    {
        core::HostsWriter writer(lines_, lineBreak());
        saved.file = files::saveHostsFile(
            path_, fileState_, [&](std::string_view& chunk) { return writer.next(chunk); });
    }
    if (needsRights(saved.file)) {
        files::FileOutcome elevated = saveElevated(whileWaiting);
        // A helper that answered before and is gone says nothing of the file: the system's own
        // reason says more. One that could not start says why (NotStarted).
        if (elevated.status != files::FileStatus::Failed || !elevated.failedPath.empty())
            saved.file = std::move(elevated);
    }
    if (saved.file.status == files::FileStatus::Done)
        fileState_ = saved.file.state;
    return saved;
}

FinishOutcome HostsDocument::finishInterruptedSave(const std::function<void()>& whileWaiting) {
    FinishOutcome outcome;
    outcome.finished = elevated().recover(whileWaiting);
    if (outcome.finished.status == files::FileStatus::Done)
        outcome.reloaded = load(path_);
    return outcome;
}

} // namespace velmora::document
