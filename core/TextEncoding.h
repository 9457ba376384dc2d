// The encodings a hosts file comes in, and the code unit <-> byte conversions for each: what the
// document decodes a line with and encodes an added line with.
#pragma once

#include <cstddef>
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
    // Whether ASCII is its own bytes both ways and a CR or LF byte is never part of a longer
    // character, as in every Windows ANSI code page and UTF-8: lines can then be decoded many at
    // once, breaks and all.
    bool asciiIsItself = false;
    // Whether a character may take two bytes (GBK, Big5, Shift-JIS): its text often reads as
    // valid UTF-8 of two-byte sequences too.
    bool doubleByte = false;
};

// Raised when the bytes cannot be read as text (a UTF-16 file with an odd byte count), are more
// than the index can hold, or a line cannot be written in the encoding. The window words it.
class HostsFormatError : public std::runtime_error {
public:
    enum class Kind { OddUtf16, TooLarge, CannotEncode };
    explicit HostsFormatError(Kind kind, std::size_t line = 0)
        : std::runtime_error(kind == Kind::OddUtf16   ? "UTF-16 with an odd byte count"
                             : kind == Kind::TooLarge ? "too large to index"
                                                      : "a line the encoding cannot write"),
          kind_(kind), line_(line) {}
    Kind kind() const { return kind_; }
    std::size_t line() const { return line_; } // CannotEncode: the line, from 0

private:
    Kind kind_;
    std::size_t line_;
};

TextEncoding detectEncoding(std::string_view bytes);
std::size_t byteOrderMarkSize(TextEncoding encoding);
std::string_view byteOrderMark(TextEncoding encoding);

inline bool isUtf16(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// Whether bytes in this encoding are UTF-8: the encoding itself, or a code page that is UTF-8
// (Linux's), which then takes UTF-8's own fast paths.
bool isUtf8(TextEncoding encoding, const AnsiCodePage& ansi);

// Appends the text of bytes (whole code units, no mark) to out.
void decodeText(std::string_view bytes, TextEncoding encoding, const AnsiCodePage& ansi,
                std::u16string& out);
// Appends the bytes of text to out; false when the encoding has none for a character of it
// (out is then as it was).
bool encodeText(std::u16string_view text, TextEncoding encoding, const AnsiCodePage& ansi,
                std::string& out);

} // namespace velmora::core
