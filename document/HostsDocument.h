// The hosts file as the window edits it: its lines, the encoding and line break they go back in,
// what the file was when last read or written, and why it was not read whole. Loads and saves
// return outcomes; the window alone words them. No Qt.
#pragma once

#include "ElevatedSaver.h"
#include "HostsFile.h"
#include "HostsText.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::document {

enum class LoadStatus {
    NotRead,     // no load has finished (or it ended in an exception)
    Read,        // the lines are the file's
    Missing,     // nothing at the path: no lines, and the first save creates it
    Undecodable, // read, but the bytes are no text (formatError says why)
    Failed,      // the file layer's outcome says why
    // A save with the administrator's rights was cut short and may have left the file
    // half-written: nothing of it was read. Only the helper can finish it
    // (finishInterruptedSave).
    Interrupted,
};

struct LoadOutcome {
    LoadStatus status = LoadStatus::NotRead;
    files::FileOutcome file; // what the file layer said (Undecodable: the read was Done)
    core::HostsFormatError::Kind formatError{}; // Undecodable
};

struct SaveOutcome {
    // The last load did not read the file whole (lastLoad() says why): nothing was written,
    // for writing would destroy what was not read.
    bool notReadWhole = false;
    files::FileOutcome file;

    bool done() const { return !notReadWhole && file.status == files::FileStatus::Done; }
    bool changedByAnother() const {
        return !notReadWhole && file.status == files::FileStatus::Changed;
    }
};

// What finishing a save cut short came to: the helper's answer, and the file read again once
// that answer was Done.
struct FinishOutcome {
    files::FileOutcome finished;
    std::optional<LoadOutcome> reloaded;
};

class HostsDocument {
public:
    // ansi: the code page of a file without a mark. newFileCrLf: the break of a file that
    // has none yet. memory: where the file's bytes are kept.
    HostsDocument(core::AnsiCodePage ansi, bool newFileCrLf,
                  core::ByteAllocator memory = core::heapBytes());
    ~HostsDocument();
    HostsDocument(const HostsDocument&) = delete;
    HostsDocument& operator=(const HostsDocument&) = delete;

    const core::HostsLines& lines() const { return lines_; }

    // Reads the file at path (as the system names it) anew into memory of its own, so no other
    // program's write can change what it holds; saves go there from now on. The lines are empty
    // unless it was read; an interrupted save undone first shows in file.restored.
    LoadOutcome load(std::string path);
    // Begins that read on a thread of its own, which the next load of the same path then waits
    // for and takes: a window makes its controls meanwhile. A load of another path drops it.
    void readAhead(std::string path);
    const LoadOutcome& lastLoad() const { return lastLoad_; }
    bool readWhole() const;

    // Strong guarantee: when it throws, the lines are unchanged.
    void append(std::u16string_view line);
    // rows ascending, no duplicates, each below the line count.
    void removeSorted(const std::vector<std::size_t>& rows);
    // runs ascending, apart, none empty, each within the line count.
    void removeRuns(const std::vector<core::LineRun>& runs);

    // Writes the lines back, only over the file as it was last read or written: every line kept
    // as the bytes it was read as, an added line in the file's encoding and the break it uses
    // most. What the process's own rights cannot save goes to the elevated
    // saver; whileWaiting runs now and then while it asks for the password or works.
    SaveOutcome save(const std::function<void()>& whileWaiting);

    // After a load that found a save with the administrator's rights cut short: asks the
    // elevated saver (the same one later saves use, so the password is asked once) to finish
    // it, and, when it did, reads the file again. whileWaiting as for save.
    FinishOutcome finishInterruptedSave(const std::function<void()>& whileWaiting);

private:
    struct FileRead {
        LoadOutcome outcome;
        core::HostsLines lines;
    };
    struct ReadAhead;
    // Touches nothing of the document's but the code page and the memory, which never change:
    // it may run on a thread of its own.
    FileRead readFile(const std::string& path) const;
    core::LineBreak lineBreak() const;
    helper::ElevatedSaver& elevated();
    files::FileOutcome saveElevated(const std::function<void()>& whileWaiting);

    std::string path_;
    core::AnsiCodePage ansi_;
    bool newFilesUseCrLf_;
    core::ByteAllocator memory_;
    core::HostsLines lines_;
    LoadOutcome lastLoad_;
    // The file as last read or written, so a change by another program is never overwritten.
    files::FileState fileState_;
    std::unique_ptr<helper::ElevatedSaver> elevated_;
    std::unique_ptr<ReadAhead> ahead_; // last: its thread ends before the rest goes
};

} // namespace velmora::document
