#include "HostsLines.h"

#include "VectorClones.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

void HostsLines::clear() {
    text_.clear();
    text_.shrink_to_fit();
    starts_.assign(1, 0);
    starts_.shrink_to_fit();
}

void HostsLines::append(std::u16string_view line) {
    const auto oldChars = text_.size();
    try {
        // Room for the offset first, so nothing can fail once the text is in.
        if (starts_.size() == starts_.capacity())
            starts_.reserve(2 * starts_.capacity() + 16);
        text_.append(line);
        starts_.push_back(text_.size());
    } catch (const std::bad_alloc&) {
        text_.resize(oldChars);
        throw std::runtime_error("Unable to insert a line");
    } catch (const std::length_error&) {
        text_.resize(oldChars);
        throw std::runtime_error("Unable to insert a line");
    }
}

void HostsLines::reserve(std::size_t lines, std::size_t chars) {
    starts_.reserve(lines + 1);
    text_.reserve(chars);
}

void HostsLines::removeSorted(const std::vector<std::size_t>& indices) {
    if (indices.empty())
        return;
    // Compact in place: every kept line moves left at most once.
    std::size_t writeChar = starts_[indices.front()];
    std::size_t writeLine = indices.front();
    std::size_t next = 0;
    const std::size_t n = size();
    for (std::size_t i = indices.front(); i < n; ++i) {
        if (next < indices.size() && indices[next] == i) {
            ++next;
            continue;
        }
        const std::size_t from = starts_[i];
        const std::size_t len = starts_[i + 1] - from;
        std::copy(text_.begin() + from, text_.begin() + from + len, text_.begin() + writeChar);
        starts_[writeLine] = writeChar;
        writeChar += len;
        ++writeLine;
    }
    starts_[writeLine] = writeChar;
    starts_.resize(writeLine + 1);
    text_.resize(writeChar);
}

std::size_t HostsLines::lineOfChar(std::size_t pos, std::size_t from) const {
    // The last line starting at or before pos; empty lines there come first, so it is the one
    // that holds pos. Callers move forward through the text, so gallop from `from` first.
    const std::size_t lines = size();
    std::size_t low = from + 1, step = 1;
    while (low + step < lines && starts_[low + step] <= pos) {
        low += step;
        step *= 2;
    }
    const auto it = std::upper_bound(
        starts_.begin() + static_cast<std::ptrdiff_t>(low),
        starts_.begin() + static_cast<std::ptrdiff_t>(std::min(low + step, lines)), pos);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

bool operator==(const HostsLines& a, const HostsLines& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.line(i) != b.line(i))
            return false;
    return true;
}

namespace {

constexpr std::uint16_t kBlock = 16;

// Where the next CR or LF is at or after from, or n: each block gives the place of its first
// break at once (a minimum over 16-bit lanes, which vectorizes), so no loop stops per character.
VELMORA_VECTOR_CLONES
std::size_t findBreak(const char16_t* text, std::size_t from, std::size_t n) {
    std::size_t i = from;
    for (; n - i >= kBlock; i += kBlock) {
        // Per lane: its place k where it holds a break, 256 + k elsewhere.
        std::uint16_t first = 0xFFFF;
        for (std::uint16_t k = 0; k < kBlock; ++k) {
            const auto c = static_cast<std::uint16_t>(text[i + k]);
            const std::uint16_t notBreak =
                std::min<std::uint16_t>(std::min<std::uint16_t>(c ^ u'\r', c ^ u'\n'), 1);
            first = std::min(first, static_cast<std::uint16_t>(notBreak << 8 | k));
        }
        if (first < 256)
            return i + first;
    }
    for (; i < n; ++i)
        if (text[i] == u'\r' || text[i] == u'\n')
            return i;
    return n;
}

} // namespace

HostsLines splitLines(std::u16string text, std::optional<LineBreak>* found) {
    HostsLines lines;
    const std::size_t n = text.size();
    char16_t* const buf = text.data();
    std::size_t read = 0, write = 0;
    bool anyBreak = false, anyCr = false;
    // Each line's text moves left at once, over the breaks before it.
    while (read < n) {
        const std::size_t end = findBreak(buf, read, n);
        if (write != read)
            std::memmove(buf + write, buf + read, (end - read) * sizeof(char16_t));
        write += end - read;
        if (end == n) {
            lines.starts_.push_back(write); // a last line without a break
            break;
        }
        lines.starts_.push_back(write);
        anyBreak = true;
        read = end + 1;
        if (buf[end] == u'\r') {
            anyCr = true;
            if (read < n && buf[read] == u'\n')
                ++read;
        }
    }
    text.resize(write);
    lines.text_ = std::move(text);
    if (found)
        *found = !anyBreak ? std::nullopt : std::optional(anyCr ? LineBreak::CrLf : LineBreak::Lf);
    return lines;
}
