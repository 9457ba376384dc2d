// The hosts file's bytes <-> its lines: the byte-order mark picks the encoding; CR, LF and CR LF
// each end a line. A save writes each line the user kept as the bytes it was read as, its own
// break included, and only the added lines are encoded.
#pragma once

#include "HostsLines.h"
#include "TextEncoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// Indexes the file's bytes into lines, keeping the bytes: a last line without a break still
// counts, and a break at the very end adds no empty line (LF CR counts as two breaks). Throws
// HostsFormatError when the bytes are no text (UTF-16 with an odd byte count).
HostsLines indexHostsBytes(ByteBlock bytes, AnsiCodePage ansi);

// The same over a copy of bytes, for callers that hold them elsewhere.
struct DecodedHosts {
    TextEncoding encoding = TextEncoding::Ansi;
    // The break the file uses most (CR LF over LF over CR when as many), nothing when it has none.
    std::optional<LineBreak> lineBreak;
    HostsLines lines;
};
DecodedHosts decodeHostsText(std::string_view bytes, AnsiCodePage ansi);

// Writes the lines piece by piece: the mark, the file's own bytes for every line it still has,
// and each added line encoded, followed by addedBreak. A last line of the file that had no break
// gains addedBreak only when a line follows it.
class HostsWriter {
public:
    HostsWriter(const HostsLines& lines, LineBreak addedBreak);
    // Points piece at the next piece of about pieceBytes (a line longer than that whole), valid
    // until the next call and while the lines are unchanged: the file's own bytes where it can,
    // so that they are not copied on their way out. False once everything is out. Throws
    // HostsFormatError when an added line has a character the encoding cannot write.
    bool next(std::string_view& piece, std::size_t pieceBytes = std::size_t{1} << 20);

private:
    bool startsLikeAMark() const;

    const HostsLines& lines_;
    std::string addedBreak_;
    std::string crLf_;
    std::string encoded_;    // the mark, added lines and breaks the file does not hold
    unsigned lastBreak_ = 0; // of the last line of the file written, a HostsLines::BreakKind
    bool markWritten_ = false;
    bool breakOwed_ = false;
    std::size_t nextLine_ = 0;
};

std::string encodeHostsText(const HostsLines& lines, LineBreak addedBreak);

} // namespace velmora::core
