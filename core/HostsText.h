// The hosts file's bytes <-> its lines: the byte-order mark picks the encoding, every line is
// written back followed by the file's line break in the encoding it was read in.
#pragma once

#include "HostsLines.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::core {

enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// The system's narrow code page, which the platform supplies.
struct AnsiCodePage {
    // Never fails: a byte that is not valid in the code page is appended as escapeByte(byte) (see
    // Utf8.h), so the file can be written back as it was.
    void (*decode)(std::string_view bytes, std::u16string& out);
    // False when text holds a character the code page has no bytes for; an escaped byte is
    // written as that byte.
    bool (*encode)(std::u16string_view text, std::string& out);
    // Whether ASCII is its own bytes both ways and a line feed byte is never part of a longer
    // character, as in every Windows ANSI code page and UTF-8: the text can then be decoded a
    // line at a time as it arrives, and ASCII written without a call.
    bool asciiIsItself = false;
};

// Raised when the bytes cannot be read as text (a UTF-16 file with an odd byte count), or a line
// cannot be written in the encoding.
class HostsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DecodedHosts {
    TextEncoding encoding = TextEncoding::Ansi;
    // Lf when every break in the file is a lone LF, CrLf when any is not, nothing when the file
    // has no break at all.
    std::optional<LineBreak> lineBreak;
    HostsLines lines;
};

TextEncoding detectEncoding(std::string_view bytes);
std::size_t byteOrderMarkSize(TextEncoding encoding);

// Reads the file's bytes piece by piece, so no copy of the whole file is ever held.
class HostsDecoder {
public:
    // sizeHint: the file's size when known, to reserve the text once.
    explicit HostsDecoder(AnsiCodePage ansi, std::size_t sizeHint = 0);
    void feed(std::string_view bytes);
    DecodedHosts finish();

private:
    void start(std::string_view head);
    void decode(std::string_view bytes);

    AnsiCodePage ansi_;
    std::size_t sizeHint_;
    bool started_ = false;
    TextEncoding encoding_ = TextEncoding::Ansi;
    // The first bytes until the mark is known, then a cut-off sequence or line.
    std::string held_;
    std::u16string text_;
};

// Writes the lines piece by piece: the mark, then every line followed by the line break.
class HostsEncoder {
public:
    HostsEncoder(const HostsLines& lines, TextEncoding encoding, LineBreak lineBreak,
                 AnsiCodePage ansi);
    // Replaces chunk with the next piece of about chunkBytes; false once everything is out.
    bool next(std::string& chunk, std::size_t chunkBytes = std::size_t{1} << 20);

private:
    void appendLine(std::size_t i, std::string& out) const;
    std::size_t appendNarrowLines(std::size_t first, std::size_t end, std::string& out,
                                  std::size_t used);
    std::size_t appendUtf16Lines(std::size_t first, std::size_t end, std::string& out,
                                 std::size_t used) const;

    const HostsLines& lines_;
    TextEncoding encoding_;
    std::string_view break_;
    AnsiCodePage ansi_;
    bool fastUtf8_;
    std::string encoded_; // a line in the code page, reused from line to line
    bool markWritten_ = false;
    std::size_t nextLine_ = 0;
};

DecodedHosts decodeHostsText(std::string_view bytes, AnsiCodePage ansi);
std::string encodeHostsText(const HostsLines& lines, TextEncoding encoding, LineBreak lineBreak,
                            AnsiCodePage ansi);

} // namespace velmora::core
