#include "HostsDocument.h"

#include "KeptThreads.h"

#include <new>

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

LoadOutcome HostsDocument::load(std::string path) {
    // The old bytes go before the new are read, so two files are never held at once.
    lines_ = core::HostsLines(ansi_, {});
    lastLoad_ = {};
    path_ = std::move(path);
    // The search's threads start beside the reading, rather than at the first search, where
    // under Wine starting one takes longer than the search.
    core::KeptThreads::shared().prepare();
    LoadOutcome outcome;
    core::ByteBlock bytes;
    // Read straight into the block, which holds them from then on.
    outcome.file = files::readHostsFileInto(
        path_,
        [&](std::size_t size) {
            bytes = core::ByteBlock(size, memory_);
            return bytes.room();
        },
        [&](std::string_view chunk) { bytes.append(chunk); });
    switch (outcome.file.status) {
    case files::FileStatus::Done:
        try {
            lines_ = core::indexHostsBytes(std::move(bytes), ansi_);
        } catch (const core::HostsFormatError& e) {
            lastLoad_ = {LoadStatus::Undecodable, {}, e.what()};
            return lastLoad_;
        } catch (const std::bad_alloc&) { // no memory left for the index
            lastLoad_ = {LoadStatus::Failed, files::outOfMemory(path_, outcome.file), {}};
            return lastLoad_;
        }
        outcome.status = LoadStatus::Read;
        fileState_ = outcome.file.state;
        break;
    case files::FileStatus::Missing:
        // Nothing there to lose, so the first save may create it.
        outcome.status = LoadStatus::Missing;
        fileState_ = {};
        break;
    case files::FileStatus::Interrupted:
        outcome.status = LoadStatus::Interrupted;
        break;
    default:
        outcome.status = LoadStatus::Failed;
        break;
    }
    lastLoad_ = outcome;
    return outcome;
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
