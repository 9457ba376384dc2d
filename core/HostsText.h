// The hosts file's bytes <-> its lines: the byte-order mark picks the encoding, every line is
// written back followed by CR LF in the encoding it was read in.
#pragma once

#include "HostsLines.h"

#include <stdexcept>
#include <string>
#include <string_view>

enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// The system's narrow code page, which the platform supplies.
struct AnsiCodePage {
    bool (*decode)(std::string_view bytes, std::u16string& out);
    bool (*encode)(std::u16string_view text, std::string& out);
};

// Raised when the bytes cannot be read as text, or a line cannot be written in the encoding.
class HostsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DecodedHosts {
    TextEncoding encoding = TextEncoding::Ansi;
    HostsLines lines;
};

TextEncoding detectEncoding(std::string_view bytes);
std::size_t byteOrderMarkSize(TextEncoding encoding);

DecodedHosts decodeHostsText(std::string_view bytes, const AnsiCodePage& ansi);
std::string encodeHostsText(const HostsLines& lines, TextEncoding encoding,
                            const AnsiCodePage& ansi);
