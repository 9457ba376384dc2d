#include "HostsText.h"

#include "Marks.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <string>

namespace velmora::core {

namespace {

// How the units of a file are laid out in its bytes.
enum class Units { Narrow, Utf16LE, Utf16BE };

template <Units U> inline char16_t unitAt(const unsigned char* p, std::size_t k) {
    if constexpr (U == Units::Narrow)
        return p[k];
    else if constexpr (U == Units::Utf16LE)
        return static_cast<char16_t>(p[2 * k] | p[2 * k + 1] << 8);
    else
        return static_cast<char16_t>(p[2 * k] << 8 | p[2 * k + 1]);
}

// Marks with 1 each CR and LF among count units (a multiple of 64), 0 every other unit: one pass
// that vectorizes, so no loop stops at every unit.
template <Units U>
inline void markBreaksOf(const unsigned char* p, std::size_t count, std::uint8_t* flags) {
    for (std::size_t k = 0; k < count; ++k) {
        const char16_t c = unitAt<U>(p, k);
        flags[k] = static_cast<std::uint8_t>((c == u'\r') | (c == u'\n'));
    }
}

VELMORA_VECTOR_CLONES
void markBreaksLoop(const unsigned char* p, std::size_t count, Units units, std::uint8_t* flags) {
    switch (units) {
    case Units::Narrow:
        return markBreaksOf<Units::Narrow>(p, count, flags);
    case Units::Utf16LE:
        return markBreaksOf<Units::Utf16LE>(p, count, flags);
    case Units::Utf16BE:
        return markBreaksOf<Units::Utf16BE>(p, count, flags);
    }
}
VELMORA_VECTOR_CHOICE(void, markBreaks, markBreaksLoop,
                      (const unsigned char* p, std::size_t count, Units units, std::uint8_t* flags),
                      (p, count, units, flags))

// Calls onBreak with the place of every CR and LF among the n units at p, in order.
template <Units U, typename F>
void forEachBreak(const unsigned char* p, std::size_t n, F&& onBreak) {
    constexpr std::size_t kWindow = 4096;
    constexpr std::size_t kUnit = U == Units::Narrow ? 1 : 2;
    alignas(64) std::uint8_t flags[kWindow];
    std::size_t at = 0;
    for (; n - at >= 64; at += kWindow) {
        const std::size_t count = std::min(kWindow, (n - at) / 64 * 64);
        markBreaks(p + at * kUnit, count, U, flags);
        for (std::size_t w = 0; w < count; w += 64)
            for (std::uint64_t bits = packMarks(flags + w); bits != 0; bits &= bits - 1)
                onBreak(at + w + static_cast<std::size_t>(std::countr_zero(bits)));
        if (count < kWindow) {
            at += count;
            break;
        }
    }
    for (; at < n; ++at) {
        const char16_t c = unitAt<U>(p, at);
        if (c == u'\r' || c == u'\n')
            onBreak(at);
    }
}

struct BreakCounts {
    std::size_t crLf = 0, lf = 0, cr = 0;
    std::size_t lines = 0;
};

// Walks the lines of the n units at p: onLine(start, end, kind) for each, start and end in units,
// kind 0 for none, 1 LF, 2 CR, 3 CR LF (as HostsLines keeps them).
template <Units U, typename F> void forEachLine(const unsigned char* p, std::size_t n, F&& onLine) {
    std::size_t read = 0; // where the line at hand starts
    forEachBreak<U>(p, n, [&](std::size_t at) {
        if (at < read) // the LF of a CR LF already taken
            return;
        unsigned kind = 1;
        std::size_t next = at + 1;
        if (unitAt<U>(p, at) == u'\r') {
            kind = 2;
            if (next < n && unitAt<U>(p, next) == u'\n') {
                kind = 3;
                ++next;
            }
        }
        onLine(read, at, kind);
        read = next;
    });
    if (read < n)
        onLine(read, n, 0u);
}

[[noreturn]] void oddUtf16() {
    throw HostsFormatError("Hosts文件是UTF-16编码, 但字节数为奇数, 最后一个字节不完整");
}

[[noreturn]] void cannotEncode(std::size_t line) {
    throw HostsFormatError("第" + std::to_string(line + 1) + "行含有无法按文件编码保存的字符");
}

} // namespace

HostsLines indexHostsBytes(ByteBlock bytes, AnsiCodePage ansi) {
    const std::string_view all = bytes.view();
    const TextEncoding encoding = detectEncoding(all);
    HostsLines lines(ansi, encoding);
    const std::size_t mark = byteOrderMarkSize(encoding);
    const std::size_t unit = isUtf16(encoding) ? 2 : 1;
    if ((all.size() - mark) % unit != 0)
        oddUtf16();
    if (all.size() > HostsLines::kStartMask)
        throw HostsFormatError("Hosts文件过大");
    const auto* p = reinterpret_cast<const unsigned char*>(all.data()) + mark;
    const std::size_t n = (all.size() - mark) / unit;
    const auto walk = [&](auto&& onLine) {
        switch (encoding) {
        case TextEncoding::Utf16LE:
            return forEachLine<Units::Utf16LE>(p, n, onLine);
        case TextEncoding::Utf16BE:
            return forEachLine<Units::Utf16BE>(p, n, onLine);
        default:
            return forEachLine<Units::Narrow>(p, n, onLine);
        }
    };
    // Counted first, so the index is made once at its size: growing it would hold two copies.
    BreakCounts counts;
    walk([&](std::size_t, std::size_t, unsigned kind) {
        ++counts.lines;
        counts.lf += kind == 1;
        counts.cr += kind == 2;
        counts.crLf += kind == 3;
    });
    lines.index_ = ByteBlock(counts.lines * sizeof(HostsLines::Entry), bytes.allocator());
    char* const index = lines.index_.data();
    walk([&](std::size_t start, std::size_t end, unsigned kind) {
        const std::uint64_t at = mark + start * unit, length = (end - start) * unit;
        std::uint64_t lengthField = length;
        if (length >= HostsLines::kLongLine) {
            lines.longLines_.emplace_back(at, length);
            lengthField = HostsLines::kLongLine;
        }
        new (index + lines.fileCount_++ * sizeof(HostsLines::Entry))
            HostsLines::Entry{at | lengthField << HostsLines::kLengthShift |
                              std::uint64_t{kind} << HostsLines::kBreakShift};
    });
    if (counts.crLf + counts.lf + counts.cr != 0) {
        const std::size_t most = std::max({counts.crLf, counts.lf, counts.cr});
        lines.mostUsedBreak_ = counts.crLf == most ? LineBreak::CrLf
                               : counts.lf == most ? LineBreak::Lf
                                                   : LineBreak::Cr;
    }
    lines.bytes_ = std::move(bytes);
    return lines;
}

DecodedHosts decodeHostsText(std::string_view bytes, AnsiCodePage ansi) {
    DecodedHosts decoded;
    decoded.lines = indexHostsBytes(ByteBlock::copyOf(bytes), ansi);
    decoded.encoding = decoded.lines.encoding();
    decoded.lineBreak = decoded.lines.mostUsedBreak();
    return decoded;
}

HostsWriter::HostsWriter(const HostsLines& lines, LineBreak addedBreak) : lines_(lines) {
    const std::u16string_view text = addedBreak == LineBreak::CrLf ? u"\r\n"
                                     : addedBreak == LineBreak::Lf ? u"\n"
                                                                   : u"\r";
    encodeText(text, lines.encoding(), lines.codePage(), addedBreak_);
}

bool HostsWriter::next(std::string& chunk, std::size_t chunkBytes) {
    chunk.clear();
    if (!markWritten_) {
        chunk.append(byteOrderMark(lines_.encoding()));
        markWritten_ = true;
    }
    const HostsLines::Entry* const file = lines_.fileLines();
    const std::size_t fileCount = lines_.fileCount_;
    const std::string_view bytes = lines_.bytes_.view();
    const std::size_t total = lines_.size();
    while (nextLine_ < total && chunk.size() < chunkBytes) {
        if (nextLine_ >= fileCount) {
            if (!encodeText(lines_.added_[nextLine_ - fileCount], lines_.encoding(),
                            lines_.codePage(), chunk))
                cannotEncode(nextLine_);
            chunk += addedBreak_;
            ++nextLine_;
            continue;
        }
        // Lines that follow each other in the file go out as the bytes they were read as.
        const std::uint64_t from = HostsLines::textStart(file[nextLine_]);
        const std::size_t room = chunkBytes - chunk.size();
        std::size_t last = nextLine_ + 1;
        while (last < fileCount &&
               HostsLines::textStart(file[last]) == lines_.lineEnd(file[last - 1]) &&
               lines_.lineEnd(file[last]) - from <= room)
            ++last;
        const std::uint64_t to = lines_.lineEnd(file[last - 1]);
        chunk.append(bytes.substr(from, to - from));
        if (HostsLines::breakKind(file[last - 1]) == HostsLines::kNoBreak && last < total)
            chunk += addedBreak_;
        nextLine_ = last;
    }
    return !chunk.empty();
}

std::string encodeHostsText(const HostsLines& lines, LineBreak addedBreak) {
    HostsWriter writer(lines, addedBreak);
    std::string out, chunk;
    while (writer.next(chunk))
        out += chunk;
    return out;
}

} // namespace velmora::core
