#include "HostsLines.h"

#include <algorithm>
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

HostsLines splitLines(std::u16string text) {
    HostsLines lines;
    const std::size_t n = text.size();
    char16_t* const buf = text.data();
    std::size_t write = 0;
    bool endsWithBreak = false;
    for (std::size_t read = 0; read < n; ++read) {
        const char16_t c = buf[read];
        endsWithBreak = c == u'\r' || c == u'\n';
        if (endsWithBreak) {
            lines.starts_.push_back(write);
            if (c == u'\r' && read + 1 < n && buf[read + 1] == u'\n')
                ++read;
            continue;
        }
        buf[write++] = c;
    }
    if (n > 0 && !endsWithBreak)
        lines.starts_.push_back(write);
    text.resize(write);
    lines.text_ = std::move(text);
    return lines;
}
