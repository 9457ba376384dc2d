// The lines of the hosts file as the file's own bytes, held once, with an index of where each
// line and its break start; the user's edits are added lines and lines left out. A line is
// decoded only when it is asked for, and a save writes every line the user did not touch as the
// bytes it was read as (see HostsWriter).
#pragma once

#include "TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core {

// How a line ends in the file.
enum class LineBreak { CrLf, Lf, Cr };

// Lines [first, end) of a list.
struct LineRun {
    std::size_t first;
    std::size_t end;
};

// Ascending indices (no duplicates) as runs of consecutive ones.
std::vector<LineRun> runsOf(const std::vector<std::size_t>& sortedIndices);
// How many lines the runs hold.
std::size_t linesIn(const std::vector<LineRun>& runs);

// Where big byte buffers come from: the platform may hand out memory that is faulted in at once
// rather than a page at a time.
struct ByteAllocator {
    char* (*allocate)(std::size_t bytes); // nullptr when there is no memory
    void (*release)(char* data, std::size_t bytes);
};
ByteAllocator heapBytes();

// Bytes held once, freed by the allocator they came from.
class ByteBlock {
public:
    ByteBlock() = default;
    // Room for capacity bytes; throws std::bad_alloc.
    explicit ByteBlock(std::size_t capacity, ByteAllocator allocator = heapBytes());
    ~ByteBlock();
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    static ByteBlock copyOf(std::string_view bytes, ByteAllocator allocator = heapBytes());

    std::string_view view() const { return {data_, size_}; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    ByteAllocator allocator() const { return allocator_; }
    // Adds bytes at the end, moving to a block twice as big when they do not fit. Bytes already
    // written into the room after the end (through room()) are only taken in.
    void append(std::string_view bytes);
    // Where bytes after the end go: capacity - size of them.
    char* room() { return data_ ? data_ + size_ : nullptr; }

private:
    void release();
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    ByteAllocator allocator_ = heapBytes();
};

// Lines [first, first + count()) decoded as one text: each line's text from begins[k] to
// ends[k], a break (or nothing) after it.
struct DecodedLines {
    std::size_t first = 0;
    std::u16string text;
    std::vector<std::size_t> begins;
    std::vector<std::size_t> ends;

    std::size_t count() const { return begins.size(); }
    std::u16string_view line(std::size_t k) const {
        return std::u16string_view(text).substr(begins[k], ends[k] - begins[k]);
    }
};

class HostsLines {
public:
    // No file: the lines added are all there is, written in UTF-8.
    HostsLines();
    // No file yet: the lines added are written in this encoding.
    HostsLines(AnsiCodePage ansi, TextEncoding encoding);

    std::size_t size() const { return fileCount_ + added_.size(); }
    bool empty() const { return size() == 0; }
    std::u16string line(std::size_t i) const;
    // The same, into out (replacing what it held), so a caller can reuse one buffer.
    void lineInto(std::size_t i, std::u16string& out) const;

    // Throws std::runtime_error("Unable to insert a line") when memory runs out; the list is
    // then unchanged.
    void append(std::u16string_view line);
    // Whether an added line of this text can be written in the file's encoding.
    bool canWrite(std::u16string_view line) const;
    // Removes the lines at the given indices (ascending, no duplicates, each below size()) in one
    // pass over the index.
    void removeSorted(const std::vector<std::size_t>& indices);
    // The same for runs of lines (ascending, apart, none empty, each within size()): a selection
    // of every line is one run, whatever the number of lines.
    void removeRuns(const std::vector<LineRun>& runs);
    // The first of the file's lines after line that does not follow the one before it in the
    // bytes (a run was left out between them), else fileLineCount().
    std::size_t fileRunEnd(std::size_t line) const;

    TextEncoding encoding() const { return encoding_; }
    const AnsiCodePage& codePage() const { return ansi_; }
    // The break an added line is written with: the one the file uses most, else none yet.
    std::optional<LineBreak> mostUsedBreak() const { return mostUsedBreak_; }
    // About how many bytes the lines take: what the work over all of them scales with.
    std::size_t approximateBytes() const;

    // The file's own bytes as loaded, its mark included. Lines [0, fileLineCount()) of the list
    // are the file's lines still there, in the file's order, each a range of these bytes; the
    // bytes of lines removed since are still among them, between those ranges.
    std::string_view fileBytes() const { return bytes_.view(); }
    std::size_t fileLineCount() const { return fileCount_; }
    // Where the text of the file's line i starts and ends in fileBytes(), and where its break
    // ends.
    std::uint64_t fileTextStart(std::size_t i) const { return textStart(fileLines()[i]); }
    std::uint64_t fileTextEnd(std::size_t i) const { return textEnd(fileLines()[i]); }
    std::uint64_t fileLineEnd(std::size_t i) const { return lineEnd(fileLines()[i]); }
    // The last of the file's lines [from, end) whose text starts at or before offset; from when
    // none does.
    std::size_t fileLineAt(std::uint64_t offset, std::size_t from, std::size_t end) const;

    // Decodes lines from first on, at most up to end, as one text of about maxUnits units at
    // most (always at least one line); returns the line after the last one decoded.
    std::size_t decodeLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                            DecodedLines& out) const;

private:
    friend HostsLines indexHostsBytes(ByteBlock bytes, AnsiCodePage ansi);
    friend class HostsWriter;

    // A line of the file in 8 bytes: where its text starts in the file's bytes (40 bits), its
    // length (22 bits; a longer line's is kept in longLines_) and the kind of its break.
    struct Entry {
        std::uint64_t bits;
    };
    static constexpr unsigned kLengthShift = 40;
    static constexpr unsigned kBreakShift = 62;
    static constexpr std::uint64_t kStartMask = (std::uint64_t{1} << kLengthShift) - 1;
    static constexpr std::uint64_t kLongLine =
        (std::uint64_t{1} << (kBreakShift - kLengthShift)) - 1;
    enum BreakKind : unsigned { kNoBreak = 0, kLfBreak = 1, kCrBreak = 2, kCrLfBreak = 3 };

    static std::uint64_t textStart(const Entry& e) { return e.bits & kStartMask; }
    static unsigned breakKind(const Entry& e) {
        return static_cast<unsigned>(e.bits >> kBreakShift);
    }
    std::uint64_t textEnd(const Entry& e) const {
        const std::uint64_t length = (e.bits >> kLengthShift) & kLongLine;
        return textStart(e) + (length != kLongLine ? length : longLineLength(textStart(e)));
    }
    std::uint64_t longLineLength(std::uint64_t start) const;
    std::size_t unitBytes() const { return isUtf16(encoding_) ? 2 : 1; }
    const Entry* fileLines() const { return reinterpret_cast<const Entry*>(index_.data()); }
    Entry* fileLines() { return reinterpret_cast<Entry*>(index_.data()); }
    // Where the line's break ends: where the next line of the file starts.
    std::uint64_t lineEnd(const Entry& e) const {
        const unsigned kind = breakKind(e);
        const std::uint64_t units = kind == kCrLfBreak ? 2 : kind == kNoBreak ? 0 : 1;
        return textEnd(e) + units * unitBytes();
    }
    std::size_t decodeFileLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                                DecodedLines& out) const;
    std::size_t decodeAddedLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                                 DecodedLines& out) const;
    bool placeLinesInText(std::size_t first, std::size_t end, std::uint64_t from,
                          DecodedLines& out) const;

    AnsiCodePage ansi_;
    TextEncoding encoding_;
    std::optional<LineBreak> mostUsedBreak_;
    ByteBlock bytes_;
    // The lines are the file's that are left, in the file's order, then the lines added since.
    // The file's are indexed in memory of the bytes' kind, made once at its size at load: it
    // never grows, and comes faulted in at once.
    ByteBlock index_;
    std::size_t fileCount_ = 0;
    // The file's lines that a left-out run of lines comes before, ascending: where the lines stop
    // following each other in the bytes. The writer goes over a run between two of them at once.
    std::vector<std::size_t> gaps_;
    // The lengths of lines of 4 MiB or more, by where they start, in the file's order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> longLines_;
    std::vector<std::u16string> added_;
};

bool operator==(const HostsLines& a, const HostsLines& b);

} // namespace velmora::core
