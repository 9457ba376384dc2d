#include "HostsText.h"

#include "KeptThreads.h"
#include "Marks.h"
#include "Utf8.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace velmora::core {

namespace {

// How the units of a file are laid out in its bytes.
enum class Units { Narrow, Utf16LE, Utf16BE };

template <Units U> inline char16_t unitAt(const unsigned char* p, std::size_t k) {
    constexpr bool nativeOrder =
        (U == Units::Utf16LE) == (std::endian::native == std::endian::little);
    if constexpr (U == Units::Narrow) {
        return p[k];
    } else if constexpr (nativeOrder) { // a plain load, which vectorizes
        char16_t c;
        std::memcpy(&c, p + 2 * k, sizeof c);
        return c;
    } else if constexpr (U == Units::Utf16LE) {
        return static_cast<char16_t>(p[2 * k] | p[2 * k + 1] << 8);
    } else {
        return static_cast<char16_t>(p[2 * k] << 8 | p[2 * k + 1]);
    }
}

// Marks with 1 the unit that ends each line among count units (a multiple of 64): an LF, or a CR
// that no LF follows; 0 every other unit. The unit after them is read too. One pass that
// vectorizes, so no loop stops at every unit, and a CR LF is one mark, not two.
template <Units U>
inline void markLineEndsOf(const unsigned char* p, std::size_t count, std::uint8_t* flags) {
    for (std::size_t k = 0; k < count; ++k) {
        const char16_t c = unitAt<U>(p, k), next = unitAt<U>(p, k + 1);
        flags[k] = static_cast<std::uint8_t>((c == u'\n') | ((c == u'\r') & (next != u'\n')));
    }
}

VELMORA_VECTOR_CLONES
void markLineEndsLoop(const unsigned char* p, std::size_t count, Units units, std::uint8_t* flags) {
    switch (units) {
    case Units::Narrow:
        return markLineEndsOf<Units::Narrow>(p, count, flags);
    case Units::Utf16LE:
        return markLineEndsOf<Units::Utf16LE>(p, count, flags);
    case Units::Utf16BE:
        return markLineEndsOf<Units::Utf16BE>(p, count, flags);
    }
}
VELMORA_VECTOR_CHOICE(void, markLineEnds, markLineEndsLoop,
                      (const unsigned char* p, std::size_t count, Units units, std::uint8_t* flags),
                      (p, count, units, flags))

// Calls onEnd with the place of the unit that ends each line among the n units at p, in order.
template <Units U, typename F>
void forEachLineEnd(const unsigned char* p, std::size_t n, F&& onEnd) {
    constexpr std::size_t kWindow = 4096;
    constexpr std::size_t kUnit = U == Units::Narrow ? 1 : 2;
    alignas(64) std::uint8_t flags[kWindow];
    std::size_t at = 0;
    while (n - at > 64) { // a unit is left after each window, for the look at the next one
        const std::size_t count = std::min(kWindow, (n - at - 1) / 64 * 64);
        markLineEnds(p + at * kUnit, count, U, flags);
        for (std::size_t w = 0; w < count; w += 64)
            for (std::uint64_t bits = packMarks(flags + w); bits != 0; bits &= bits - 1)
                onEnd(at + w + static_cast<std::size_t>(std::countr_zero(bits)));
        at += count;
    }
    for (; at < n; ++at) {
        const char16_t c = unitAt<U>(p, at);
        if (c == u'\n' || (c == u'\r' && (at + 1 == n || unitAt<U>(p, at + 1) != u'\n')))
            onEnd(at);
    }
}

struct BreakCounts {
    std::size_t crLf = 0, lf = 0, cr = 0;
    std::size_t lines = 0;
};

// The breaks among the n units at p counted in one pass that vectorizes: a CR followed by an LF
// is always one CR LF, so the lone CRs and LFs are what is left of each. Lines end at each break,
// and a last line without one counts too. Always inlined, so that each form of the loop below
// holds a copy built for its own processor: called, the plain copy ran in both.
template <Units U>
[[gnu::always_inline]] inline BreakCounts countBreaksOf(const unsigned char* p, std::size_t n) {
    std::size_t crs = 0, lfs = 0, pairs = 0;
    constexpr std::size_t kBlock = 256; // each block's sums fit their 16 bits
    std::size_t k = 0;
    for (; n - k > kBlock; k += kBlock) {
        std::uint16_t cr = 0, lf = 0, pair = 0;
        for (std::size_t j = k; j < k + kBlock; ++j) {
            const bool isCr = unitAt<U>(p, j) == u'\r';
            cr += isCr;
            lf += unitAt<U>(p, j) == u'\n';
            pair += isCr & (unitAt<U>(p, j + 1) == u'\n');
        }
        crs += cr, lfs += lf, pairs += pair;
    }
    for (; k < n; ++k) {
        const bool isCr = unitAt<U>(p, k) == u'\r';
        crs += isCr;
        lfs += unitAt<U>(p, k) == u'\n';
        pairs += isCr && k + 1 < n && unitAt<U>(p, k + 1) == u'\n';
    }
    BreakCounts c;
    c.crLf = pairs;
    c.cr = crs - pairs;
    c.lf = lfs - pairs;
    const bool endsInBreak =
        n != 0 && (unitAt<U>(p, n - 1) == u'\r' || unitAt<U>(p, n - 1) == u'\n');
    c.lines = c.crLf + c.cr + c.lf + (n != 0 && !endsInBreak ? 1 : 0);
    return c;
}

VELMORA_VECTOR_CLONES
BreakCounts countBreaksLoop(const unsigned char* p, std::size_t n, Units units) {
    switch (units) {
    case Units::Utf16LE:
        return countBreaksOf<Units::Utf16LE>(p, n);
    case Units::Utf16BE:
        return countBreaksOf<Units::Utf16BE>(p, n);
    default:
        return countBreaksOf<Units::Narrow>(p, n);
    }
}
VELMORA_VECTOR_CHOICE(BreakCounts, countBreaks, countBreaksLoop,
                      (const unsigned char* p, std::size_t n, Units units), (p, n, units))

// Walks the lines of the n units at p: onLine(start, end, kind) for each, start and end in units,
// kind 0 for none, 1 LF, 2 CR, 3 CR LF (as HostsLines keeps them).
template <Units U, typename F> void forEachLine(const unsigned char* p, std::size_t n, F&& onLine) {
    std::size_t read = 0; // where the line at hand starts
    forEachLineEnd<U>(p, n, [&](std::size_t at) {
        unsigned kind = 2;
        std::size_t stop = at;
        if (unitAt<U>(p, at) == u'\n') {
            // A CR before an LF is always its own line's: it ends no line itself.
            const bool crLf = at > read && unitAt<U>(p, at - 1) == u'\r';
            kind = crLf ? 3 : 1;
            stop -= crLf;
        }
        onLine(read, stop, kind);
        read = at + 1;
    });
    if (read < n)
        onLine(read, n, 0u);
}

[[noreturn]] void oddUtf16() {
    throw HostsFormatError(HostsFormatError::Kind::OddUtf16);
}

[[noreturn]] void cannotEncode(std::size_t line) {
    throw HostsFormatError(HostsFormatError::Kind::CannotEncode, line);
}

// Below this many units one thread indexes the file alone.
constexpr std::size_t kUnitsPerPart = std::size_t{1} << 20;

// Where the n units at p are cut in two: just after the first LF from the middle on, since a line
// always ends at an LF (alone or after a CR). n when the file is small, or no LF comes soon after
// the middle (a file of CRs alone is not looked through to its end).
template <Units U> std::size_t halfwayBreak(const unsigned char* p, std::size_t n) {
    if (n < kUnitsPerPart)
        return n;
    for (std::size_t k = n / 2; k < n && k < n / 2 + kUnitsPerPart; ++k)
        if (unitAt<U>(p, k) == u'\n')
            return k + 1;
    return n;
}

} // namespace

HostsLines indexHostsBytes(ByteBlock bytes, AnsiCodePage ansi) {
    const std::string_view all = bytes.view();
    const TextEncoding encoding = detectEncoding(all);
    // A file without a mark that is UTF-8 (as Windows' Notepad saves one) where the system's code
    // page is another (GBK on a Chinese Windows) is read, and added to, as UTF-8: in the code page
    // its text would show garbled, and an added line go out in another encoding than the rest.
    // Text of a double-byte code page often reads as valid UTF-8 of two-byte sequences (学习 in
    // GBK as ѧϰ): there only a sequence of three or four bytes, as Chinese in UTF-8 has, counts.
    if (encoding == TextEncoding::Ansi && !isUtf8(encoding, ansi) &&
        longestUtf8Sequence(all) >= (ansi.doubleByte ? 3 : 2))
        ansi = AnsiCodePage{decodeUtf8, encodeUtf8, true};
    HostsLines lines(ansi, encoding);
    const std::size_t mark = byteOrderMarkSize(encoding);
    const std::size_t unit = isUtf16(encoding) ? 2 : 1;
    if ((all.size() - mark) % unit != 0)
        oddUtf16();
    if (all.size() > HostsLines::kStartMask)
        throw HostsFormatError(HostsFormatError::Kind::TooLarge);
    const auto* p = reinterpret_cast<const unsigned char*>(all.data()) + mark;
    const std::size_t n = (all.size() - mark) / unit;
    // The units [first, end), on lines of their own: onLine(start, end, kind) with places from p.
    const auto walk = [&](std::size_t first, std::size_t end, auto&& onLine) {
        const auto from = [&](std::size_t start, std::size_t stop, unsigned kind) {
            onLine(first + start, first + stop, kind);
        };
        const unsigned char* at = p + first * unit;
        switch (encoding) {
        case TextEncoding::Utf16LE:
            return forEachLine<Units::Utf16LE>(at, end - first, from);
        case TextEncoding::Utf16BE:
            return forEachLine<Units::Utf16BE>(at, end - first, from);
        default:
            return forEachLine<Units::Narrow>(at, end - first, from);
        }
    };
    // A big file is indexed in two halves side by side, each cut where a line ends.
    std::size_t half = n;
    switch (encoding) {
    case TextEncoding::Utf16LE:
        half = halfwayBreak<Units::Utf16LE>(p, n);
        break;
    case TextEncoding::Utf16BE:
        half = halfwayBreak<Units::Utf16BE>(p, n);
        break;
    default:
        half = halfwayBreak<Units::Narrow>(p, n);
    }
    const std::size_t bounds[] = {0, half, n};
    const std::size_t parts = half < n ? 2 : 1;

    // Counted first, so the index is made once at its size: growing it would hold two copies.
    const Units units = encoding == TextEncoding::Utf16LE   ? Units::Utf16LE
                        : encoding == TextEncoding::Utf16BE ? Units::Utf16BE
                                                            : Units::Narrow;
    BreakCounts counts[2];
    KeptThreads::shared().runParts(parts, [&](std::size_t part) {
        counts[part] = countBreaks(p + bounds[part] * unit, bounds[part + 1] - bounds[part], units);
    });
    const std::size_t lineCount = counts[0].lines + counts[1].lines;
    lines.index_ = ByteBlock(lineCount * sizeof(HostsLines::Entry), bytes.allocator());
    char* const index = lines.index_.data();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> longLines[2];
    KeptThreads::shared().runParts(parts, [&](std::size_t part) {
        std::size_t line = part == 0 ? 0 : counts[0].lines;
        walk(bounds[part], bounds[part + 1],
             [&](std::size_t start, std::size_t end, unsigned kind) {
                 const std::uint64_t at = mark + start * unit, length = (end - start) * unit;
                 std::uint64_t lengthField = length;
                 if (length >= HostsLines::kLongLine) {
                     longLines[part].emplace_back(at, length);
                     lengthField = HostsLines::kLongLine;
                 }
                 new (index + line++ * sizeof(HostsLines::Entry))
                     HostsLines::Entry{at | lengthField << HostsLines::kLengthShift |
                                       std::uint64_t{kind} << HostsLines::kBreakShift};
             });
    });
    lines.fileCount_ = lineCount;
    lines.longLines_ = std::move(longLines[0]);
    lines.longLines_.insert(lines.longLines_.end(), longLines[1].begin(), longLines[1].end());
    const std::size_t crLf = counts[0].crLf + counts[1].crLf, lf = counts[0].lf + counts[1].lf,
                      cr = counts[0].cr + counts[1].cr;
    if (crLf + lf + cr != 0) {
        const std::size_t most = std::max({crLf, lf, cr});
        lines.mostUsedBreak_ = crLf == most ? LineBreak::CrLf
                               : lf == most ? LineBreak::Lf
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
    encodeText(u"\r\n", lines.encoding(), lines.codePage(), crLf_);
}

// Whether a file without a mark that began with these bytes would be read in another encoding:
// bytes of a mark at its start (a line another tool appended in UTF-16, once every line before it
// is left out). A UTF-8 mark before UTF-8 text reads as the same text.
bool HostsWriter::startsLikeAMark() const {
    if (!byteOrderMark(lines_.encoding()).empty() || lines_.empty())
        return false;
    std::string added;
    std::string_view start;
    if (lines_.fileCount_ > 0) {
        const HostsLines::Entry& first = lines_.fileLines()[0];
        const std::uint64_t from = HostsLines::textStart(first);
        start = lines_.bytes_.view().substr(from, lines_.lineEnd(first) - from);
    } else if (encodeText(lines_.added_[0], lines_.encoding(), lines_.codePage(), added)) {
        start = added;
    }
    const TextEncoding read = detectEncoding(start);
    return read != lines_.encoding() &&
           !(read == TextEncoding::Utf8 && isUtf8(lines_.encoding(), lines_.codePage()));
}

bool HostsWriter::next(std::string_view& piece, std::size_t pieceBytes) {
    encoded_.clear();
    if (!markWritten_) {
        encoded_.append(byteOrderMark(lines_.encoding()));
        // An empty line first keeps the file read as it was.
        if (startsLikeAMark())
            encoded_ += addedBreak_;
        markWritten_ = true;
    }
    if (breakOwed_) {
        encoded_ += addedBreak_;
        breakOwed_ = false;
    }
    const std::size_t fileCount = lines_.fileCount_;
    const std::size_t total = lines_.size();
    if (encoded_.empty() && nextLine_ < fileCount) {
        const HostsLines::Entry* const file = lines_.fileLines();
        // An empty line after a lone CR, the lines between them left out, would make one CR LF
        // with it, and be lost: its break goes out as CR LF.
        if (lastBreak_ == HostsLines::kCrBreak &&
            HostsLines::breakKind(file[nextLine_]) == HostsLines::kLfBreak &&
            lines_.textEnd(file[nextLine_]) == HostsLines::textStart(file[nextLine_])) {
            encoded_ = crLf_;
            piece = encoded_;
            lastBreak_ = HostsLines::kCrLfBreak;
            ++nextLine_;
            return true;
        }
        // Lines that follow each other in the file go out as the bytes they were read as: as
        // many as fit in the piece (one at least). Within such a run each line ends where the
        // next starts, so those before the last one starting within the piece all fit.
        const std::uint64_t from = HostsLines::textStart(file[nextLine_]);
        const std::size_t lastStarting =
            lines_.fileLineAt(from + pieceBytes, nextLine_, lines_.fileRunEnd(nextLine_));
        const bool lastFits = lines_.lineEnd(file[lastStarting]) - from <= pieceBytes;
        const std::size_t last =
            lastStarting == nextLine_ || lastFits ? lastStarting + 1 : lastStarting;
        const std::uint64_t to = lines_.lineEnd(file[last - 1]);
        piece = lines_.bytes_.view().substr(from, to - from);
        lastBreak_ = HostsLines::breakKind(file[last - 1]);
        breakOwed_ = lastBreak_ == HostsLines::kNoBreak && last < total;
        nextLine_ = last;
        return true;
    }
    for (; nextLine_ >= fileCount && nextLine_ < total && encoded_.size() < pieceBytes;
         ++nextLine_) {
        if (!encodeText(lines_.added_[nextLine_ - fileCount], lines_.encoding(), lines_.codePage(),
                        encoded_))
            cannotEncode(nextLine_);
        encoded_ += addedBreak_;
    }
    piece = encoded_;
    return !piece.empty();
}

std::string encodeHostsText(const HostsLines& lines, LineBreak addedBreak) {
    HostsWriter writer(lines, addedBreak);
    std::string out;
    for (std::string_view piece; writer.next(piece);)
        out += piece;
    return out;
}

} // namespace velmora::core
