#include "HostsDocument.h"

#include "ChunksAhead.h"
#include "KeptThreads.h"

namespace velmora::document {

namespace {

// The file goes out a piece at a time, each encoded on a thread of its own while the one before
// is written, so no second copy of a large file is ever held.
struct EncodedChunks {
    core::HostsEncoder encoder;
    core::ChunksAhead ahead{
        core::ChunksAhead::pulling([this](std::string& chunk) { return encoder.next(chunk); })};
    files::ChunkSource source() {
        return [this](std::string& chunk) { return ahead.next(chunk); };
    }
};

// A save the process's own rights cannot do goes to the administrator's helper.
bool needsRights(const files::FileOutcome& outcome) {
    return outcome.status == files::FileStatus::Failed && outcome.denied &&
           outcome.attribute.empty();
}

} // namespace

HostsDocument::HostsDocument(core::AnsiCodePage ansi, bool newFileCrLf)
    : ansi_(ansi), newFilesUseCrLf_(newFileCrLf) {}

HostsDocument::~HostsDocument() = default;

bool HostsDocument::readWhole() const {
    return lastLoad_.status == LoadStatus::Read || lastLoad_.status == LoadStatus::Missing;
}

LoadOutcome HostsDocument::load(std::string path) {
    lines_ = core::HostsLines();
    lastLoad_ = {};
    path_ = std::move(path);
    LoadOutcome outcome;
    std::optional<core::HostsDecoder> decoder;
    core::DecodedHosts decoded;
    try {
        // What the reader sets is looked at only once a piece or the end has come through the
        // queue.
        std::optional<std::size_t> size;
        core::ChunksAhead pieces([&](const core::ChunksAhead::Sink& sink) {
            // The search's threads start here, beside the decoding, rather than at the first
            // search, where under Wine starting one takes longer than the search.
            core::KeptThreads::shared().prepare();
            std::string piece = core::ChunksAhead::keptBuffer();
            outcome.file = files::readHostsFile(
                path_, [&](std::size_t bytes) { size = bytes; },
                [&](std::string_view chunk) {
                    piece.assign(chunk);
                    sink(piece);
                });
        });
        for (std::string piece; pieces.next(piece);) {
            if (!decoder && size)
                decoder.emplace(ansi_, *size); // room for the whole text at once
            else if (!decoder)
                decoder.emplace(ansi_);
            decoder->feed(piece);
        }
        if (outcome.file.status == files::FileStatus::Done) {
            if (!decoder)
                decoder.emplace(ansi_);
            decoded = decoder->finish();
        }
    } catch (const core::HostsFormatError& e) {
        lastLoad_ = {LoadStatus::Undecodable, {}, e.what()};
        return lastLoad_;
    }
    switch (outcome.file.status) {
    case files::FileStatus::Done:
        outcome.status = LoadStatus::Read;
        encoding_ = decoded.encoding;
        lineBreak_ = decoded.lineBreak;
        fileState_ = outcome.file.state;
        lines_ = std::move(decoded.lines);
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
    if (!rows.empty())
        lines_.removeSorted(rows);
}

core::LineBreak HostsDocument::lineBreak() const {
    // A file that has no break yet takes the system's.
    return lineBreak_.value_or(newFilesUseCrLf_ ? core::LineBreak::CrLf : core::LineBreak::Lf);
}

helper::ElevatedSaver& HostsDocument::elevated() {
    if (!elevated_)
        elevated_ = std::make_unique<helper::ElevatedSaver>(helper::elevatedSaveCommand());
    return *elevated_;
}

files::FileOutcome HostsDocument::saveElevated(const std::function<void()>& whileWaiting) {
    EncodedChunks chunks{core::HostsEncoder(lines_, encoding_, lineBreak(), ansi_)};
    return elevated().save(fileState_, chunks.source(), whileWaiting);
}

SaveOutcome HostsDocument::save(const std::function<void()>& whileWaiting) {
    if (!readWhole())
        return {true, {}};
    SaveOutcome saved;
    {
        EncodedChunks chunks{core::HostsEncoder(lines_, encoding_, lineBreak(), ansi_)};
        saved.file = files::saveHostsFile(path_, fileState_, chunks.source());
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
