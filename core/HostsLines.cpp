#include "HostsLines.h"

#include "Marks.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmora::core {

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

constexpr std::size_t kWindow = 4096;

// Marks with 1 each CR and LF among count units (a multiple of 64), 0 every other unit: one
// pass that vectorizes, so no loop stops per character.
VELMORA_VECTOR_CLONES
void markBreaksLoop(const char16_t* text, std::size_t count, std::uint8_t* flags) {
    for (std::size_t k = 0; k < count; ++k)
        flags[k] = static_cast<std::uint8_t>((text[k] == u'\r') | (text[k] == u'\n'));
}
VELMORA_VECTOR_CHOICE(void, markBreaks, markBreaksLoop,
                      (const char16_t* text, std::size_t count, std::uint8_t* flags),
                      (text, count, flags))

// Copies n units (n <= 2 * B, B a block's units) from src to dst through blocks read whole
// before any is written, so the two may overlap: B at the start and B at the end.
template <std::size_t B> void moveThroughBlocks(char16_t* dst, const char16_t* src, std::size_t n) {
    char16_t head[B], tail[B];
    std::memcpy(head, src, sizeof head);
    std::memcpy(tail, src + n - B, sizeof tail);
    std::memcpy(dst, head, sizeof head);
    std::memcpy(dst + n - B, tail, sizeof tail);
}

// memmove for a line's text, with short lines moved in plain moves: under some C runtimes
// (Wine's msvcrt) a call to memmove per line costs more than the line itself.
void moveLine(char16_t* dst, const char16_t* src, std::size_t n) {
    if (n > 64)
        std::memmove(dst, src, n * sizeof(char16_t));
    else if (n > 32)
        moveThroughBlocks<32>(dst, src, n);
    else if (n > 16)
        moveThroughBlocks<16>(dst, src, n);
    else if (n > 8)
        moveThroughBlocks<8>(dst, src, n);
    else if (n > 4)
        moveThroughBlocks<4>(dst, src, n);
    else if (n > 2)
        moveThroughBlocks<2>(dst, src, n);
    else if (n > 0)
        moveThroughBlocks<1>(dst, src, n);
}

} // namespace

HostsLines splitLines(std::u16string text, std::optional<LineBreak>* found) {
    HostsLines lines;
    const std::size_t n = text.size();
    // Room for lines of some 24 characters, which most hosts files' lines outgrow: growing the
    // list of a million lines step by step costs more than the split on some heaps (Windows'
    // under Wine, where each step is fresh memory), and untouched room costs no memory.
    lines.starts_.reserve(n / 24 + 2);
    char16_t* const buf = text.data();
    std::size_t read = 0, write = 0; // where the current line starts, and where it goes
    bool anyBreak = false, anyCr = false;
    // Each line's text moves left at once, over the breaks before it; the move never reaches
    // the break that ends the line, so the marks made before it stay true.
    const auto lineEndsAt = [&](std::size_t end) {
        if (end < read) // the LF of a CR LF already taken
            return;
        if (write != read)
            moveLine(buf + write, buf + read, end - read);
        write += end - read;
        lines.starts_.push_back(write);
        anyBreak = true;
        read = end + 1;
        if (buf[end] == u'\r') {
            anyCr = true;
            if (read < n && buf[read] == u'\n')
                ++read;
        }
    };
    alignas(64) std::uint8_t flags[kWindow];
    std::size_t at = 0;
    for (; n - at >= 64; at += kWindow) {
        const std::size_t count = std::min(kWindow, (n - at) / 64 * 64);
        markBreaks(buf + at, count, flags);
        for (std::size_t w = 0; w < count; w += 64)
            for (std::uint64_t bits = packMarks(flags + w); bits != 0; bits &= bits - 1)
                lineEndsAt(at + w + static_cast<std::size_t>(std::countr_zero(bits)));
        if (count < kWindow) {
            at += count;
            break;
        }
    }
    for (; at < n; ++at)
        if (buf[at] == u'\r' || buf[at] == u'\n')
            lineEndsAt(at);
    if (read < n) { // a last line without a break
        std::memmove(buf + write, buf + read, (n - read) * sizeof(char16_t));
        write += n - read;
        lines.starts_.push_back(write);
    }
    text.resize(write);
    lines.text_ = std::move(text);
    if (found)
        *found = !anyBreak ? std::nullopt : std::optional(anyCr ? LineBreak::CrLf : LineBreak::Lf);
    return lines;
}

} // namespace velmora::core
