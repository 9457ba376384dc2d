#include "HostsLines.h"

#include "Utf8.h"
#include "VectorClones.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace velmora::core {

namespace {

char* heapAllocate(std::size_t bytes) {
    return static_cast<char*>(::operator new(bytes, std::nothrow));
}

void heapRelease(char* data, std::size_t) {
    ::operator delete(data);
}

// Where the first CR or LF among the n units at p is, or n: whole blocks tested at once.
VELMORA_VECTOR_CLONES
std::size_t nextBreakLoop(const char16_t* p, std::size_t n) {
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; n - i >= kBlock; i += kBlock) {
        bool seen = false;
        for (std::size_t k = 0; k < kBlock; ++k)
            seen |= (p[i + k] == u'\r') | (p[i + k] == u'\n');
        if (seen)
            break;
    }
    for (; i < n && p[i] != u'\r' && p[i] != u'\n'; ++i) {
    }
    return i;
}
VELMORA_VECTOR_CHOICE(std::size_t, nextBreak, nextBreakLoop, (const char16_t* p, std::size_t n),
                      (p, n))

} // namespace

ByteAllocator heapBytes() {
    return {heapAllocate, heapRelease};
}

ByteBlock::ByteBlock(std::size_t capacity, ByteAllocator allocator) : allocator_(allocator) {
    if (capacity == 0)
        return;
    data_ = allocator_.allocate(capacity);
    if (!data_)
        throw std::bad_alloc();
    capacity_ = capacity;
}

ByteBlock::~ByteBlock() {
    release();
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), allocator_(other.allocator_) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        allocator_ = other.allocator_;
    }
    return *this;
}

void ByteBlock::release() {
    if (data_)
        allocator_.release(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

ByteBlock ByteBlock::copyOf(std::string_view bytes, ByteAllocator allocator) {
    ByteBlock block(bytes.size(), allocator);
    block.append(bytes);
    return block;
}

void ByteBlock::append(std::string_view bytes) {
    if (bytes.empty())
        return;
    if (bytes.data() == data_ + size_ && bytes.size() <= capacity_ - size_) {
        size_ += bytes.size(); // read straight into the room after the bytes
        return;
    }
    if (bytes.size() > capacity_ - size_) {
        // Only when the file grew while it was read: its size was known before.
        ByteBlock bigger(std::max(2 * capacity_, size_ + bytes.size()), allocator_);
        if (size_ != 0)
            std::memcpy(bigger.data_, data_, size_);
        bigger.size_ = size_;
        *this = std::move(bigger);
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

HostsLines::HostsLines()
    : HostsLines(AnsiCodePage{decodeUtf8, encodeUtf8, true}, TextEncoding::Ansi) {}

HostsLines::HostsLines(AnsiCodePage ansi, TextEncoding encoding)
    : ansi_(ansi), encoding_(encoding) {}

void HostsLines::lineInto(std::size_t i, std::u16string& out) const {
    out.clear();
    if (i >= fileCount_) {
        out.assign(added_[i - fileCount_]);
        return;
    }
    const Entry& e = fileLines()[i];
    decodeText(bytes_.view().substr(textStart(e), textEnd(e) - textStart(e)), encoding_, ansi_,
               out);
}

std::uint64_t HostsLines::longLineLength(std::uint64_t start) const {
    const auto it = std::lower_bound(longLines_.begin(), longLines_.end(),
                                     std::pair<std::uint64_t, std::uint64_t>{start, 0});
    return it->second;
}

std::u16string HostsLines::line(std::size_t i) const {
    std::u16string text;
    lineInto(i, text);
    return text;
}

void HostsLines::append(std::u16string_view line) {
    try {
        added_.emplace_back(line);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Unable to insert a line");
    } catch (const std::length_error&) {
        throw std::runtime_error("Unable to insert a line");
    }
}

bool HostsLines::canWrite(std::u16string_view line) const {
    std::string bytes;
    return encodeText(line, encoding_, ansi_, bytes);
}

std::vector<LineRun> runsOf(const std::vector<std::size_t>& sortedIndices) {
    std::vector<LineRun> runs;
    for (const std::size_t i : sortedIndices) {
        if (!runs.empty() && runs.back().end == i)
            ++runs.back().end;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}

std::size_t linesIn(const std::vector<LineRun>& runs) {
    std::size_t lines = 0;
    for (const LineRun& run : runs)
        lines += run.end - run.first;
    return lines;
}

namespace {

// Leaves the runs out of items, which are lines [offset, offset + count): each kept item moves
// left at most once. Returns how many are kept.
template <class T>
std::size_t leaveOut(T* items, std::size_t count, std::size_t offset,
                     const std::vector<LineRun>& runs) {
    std::size_t write = 0;
    std::size_t read = 0;
    // Items [read, to) are kept; moved only once something before them is gone (a string moved
    // onto itself is left empty).
    const auto keep = [&](std::size_t to) {
        if (write == read)
            write = to;
        else
            write = static_cast<std::size_t>(std::move(items + read, items + to, items + write) -
                                             items);
    };
    for (const LineRun& run : runs) {
        const std::size_t first = std::clamp(run.first, offset, offset + count) - offset;
        const std::size_t end = std::clamp(run.end, offset, offset + count) - offset;
        if (first == end)
            continue;
        keep(first);
        read = end;
    }
    keep(count);
    return write;
}

} // namespace

void HostsLines::removeSorted(const std::vector<std::size_t>& indices) {
    removeRuns(runsOf(indices));
}

void HostsLines::removeRuns(const std::vector<LineRun>& runs) {
    if (runs.empty())
        return;
    const std::size_t fileCount = fileCount_;
    // Made first: if there is no memory for it, nothing is left out.
    std::vector<std::size_t> gaps;
    gaps.reserve(gaps_.size() + runs.size());
    const auto gapAt = [&](std::size_t line) {
        if (gaps.empty() || gaps.back() != line)
            gaps.push_back(line);
    };
    std::size_t leftOut = 0;
    auto old = gaps_.begin();
    for (const LineRun& run : runs) {
        const std::size_t first = std::min(run.first, fileCount);
        const std::size_t end = std::min(run.end, fileCount);
        if (first == end)
            continue;
        for (; old != gaps_.end() && *old < first; ++old)
            gapAt(*old - leftOut);
        // One within the run, or right after it, is the run's own.
        while (old != gaps_.end() && *old <= end)
            ++old;
        leftOut += end - first;
        if (end < fileCount)
            gapAt(end - leftOut);
    }
    for (; old != gaps_.end(); ++old)
        gapAt(*old - leftOut);
    fileCount_ = leaveOut(fileLines(), fileCount, 0, runs);
    added_.resize(leaveOut(added_.data(), added_.size(), fileCount, runs));
    gaps_ = std::move(gaps);
}

std::size_t HostsLines::fileRunEnd(std::size_t line) const {
    const auto after = std::upper_bound(gaps_.begin(), gaps_.end(), line);
    return after != gaps_.end() ? *after : fileCount_;
}

std::size_t HostsLines::approximateBytes() const {
    std::size_t bytes = bytes_.size();
    for (const std::u16string& line : added_)
        bytes += line.size();
    return bytes;
}

std::size_t HostsLines::fileLineAt(std::uint64_t offset, std::size_t from, std::size_t end) const {
    const Entry* const lines = fileLines();
    // Galloping from from: the line asked for is most often a few lines on.
    std::size_t low = from, step = 1;
    while (step < end - low && textStart(lines[low + step]) <= offset) {
        low += step;
        step *= 2;
    }
    const std::size_t high = std::min(end, low + step);
    const Entry* const after =
        std::upper_bound(lines + low, lines + high, offset,
                         [](std::uint64_t at, const Entry& e) { return at < textStart(e); });
    return after == lines + low ? low : static_cast<std::size_t>(after - lines) - 1;
}

std::size_t HostsLines::decodeLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                                    DecodedLines& out) const {
    out.first = first;
    out.text.clear();
    out.begins.clear();
    out.ends.clear();
    end = std::min(end, size());
    if (first >= end)
        return first;
    return first < fileCount_ ? decodeFileLines(first, end, maxUnits, out)
                              : decodeAddedLines(first, end, maxUnits, out);
}

std::size_t HostsLines::decodeAddedLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                                         DecodedLines& out) const {
    std::size_t i = first;
    do {
        const std::u16string& line = added_[i - fileCount_];
        out.begins.push_back(out.text.size());
        out.text += line;
        out.ends.push_back(out.text.size());
        ++i;
    } while (i < end && out.text.size() < maxUnits);
    return i;
}

std::size_t HostsLines::decodeFileLines(std::size_t first, std::size_t end, std::size_t maxUnits,
                                        DecodedLines& out) const {
    end = std::min(end, fileCount_);
    const std::string_view bytes = bytes_.view();
    const std::size_t maxBytes = maxUnits * unitBytes();
    // A run of lines that follow each other in the file is decoded at once, breaks and all,
    // where a CR or LF byte always stands for itself.
    const bool inOneGo = isUtf16(encoding_) || isUtf8(encoding_, ansi_) || ansi_.asciiIsItself;
    const std::uint64_t from = textStart(fileLines()[first]);
    std::size_t last = first + 1;
    if (inOneGo)
        while (last < end && textStart(fileLines()[last]) == lineEnd(fileLines()[last - 1]) &&
               lineEnd(fileLines()[last]) - from <= maxBytes)
            ++last;
    const std::uint64_t to = lineEnd(fileLines()[last - 1]);
    decodeText(bytes.substr(from, to - from), encoding_, ansi_, out.text);
    if (placeLinesInText(first, last, from, out))
        return last;
    // Not one unit per byte or pair of bytes: each line on its own.
    out.text.clear();
    out.begins.clear();
    out.ends.clear();
    std::u16string line;
    for (std::size_t i = first; i < last; ++i) {
        lineInto(i, line);
        out.begins.push_back(out.text.size());
        out.text += line;
        out.ends.push_back(out.text.size());
    }
    return last;
}

// Finds where lines [first, end), decoded from the bytes at from on into out.text, are in it.
bool HostsLines::placeLinesInText(std::size_t first, std::size_t end, std::uint64_t from,
                                  DecodedLines& out) const {
    const Entry* const lines = fileLines();
    const std::uint64_t bytes = lineEnd(lines[end - 1]) - from;
    const std::size_t unit = unitBytes();
    const std::size_t count = end - first;
    out.begins.resize(count);
    out.ends.resize(count);
    std::size_t* const begins = out.begins.data();
    std::size_t* const ends = out.ends.data();
    if (out.text.size() * unit == bytes) {
        // A unit for every byte (or pair of bytes): the index says where each line is.
        for (std::size_t k = 0; k < count; ++k) {
            begins[k] = (textStart(lines[first + k]) - from) / unit;
            ends[k] = (textEnd(lines[first + k]) - from) / unit;
        }
        return true;
    }
    // Fewer units than bytes. A line of ASCII bytes is as many units as bytes; for any other,
    // its break, which decodes to itself, says where it ends.
    const std::u16string_view text = out.text;
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint64_t to = from + bytes;
    const auto nonAsciiFrom = [&](std::uint64_t at) {
        return at + asciiPrefix(data + at, to - at);
    };
    std::uint64_t nonAscii = nonAsciiFrom(from); // the next byte that is not ASCII
    std::size_t lost = 0; // bytes before the line at hand that gave no unit of their own
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Entry& e = lines[first + k];
        const unsigned kind = breakKind(e);
        const std::size_t begin = textStart(e) - from - lost;
        const std::size_t length = textEnd(e) - textStart(e);
        if (begin != at || begin > text.size())
            return false;
        std::size_t stop = begin + length;
        if (nonAscii < textEnd(e)) {
            stop = begin + nextBreak(text.data() + begin, text.size() - begin);
            lost += length - (stop - begin);
            nonAscii = nonAsciiFrom(textEnd(e));
        }
        const std::size_t breakUnits = kind == kCrLfBreak ? 2 : kind == kNoBreak ? 0 : 1;
        if (stop + breakUnits > text.size() ||
            (kind != kNoBreak && text[stop] != (kind == kLfBreak ? u'\n' : u'\r')))
            return false;
        begins[k] = begin;
        ends[k] = stop;
        at = stop + breakUnits;
    }
    return at == text.size();
}

bool operator==(const HostsLines& a, const HostsLines& b) {
    if (a.size() != b.size())
        return false;
    std::u16string x, y;
    for (std::size_t i = 0; i < a.size(); ++i) {
        a.lineInto(i, x);
        b.lineInto(i, y);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace velmora::core
