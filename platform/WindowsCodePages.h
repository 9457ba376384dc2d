// Windows' narrow code pages ("ANSI", CP_ACP: GBK on a Chinese system, 1252 on a Western one)
// <-> UTF-16, lossless both ways: a byte that does not map to a character is kept as the
// placeholder U+DC00 + byte (the scheme of Python's surrogateescape, used by the UTF-8 decoder
// too), and the encoder turns each placeholder back into its byte. Windows only; on Linux the
// narrow code page is UTF-8. No Qt, so it is tested on its own.
#pragma once

#include "TextEncoding.h"

#include <string>
#include <string_view>

namespace velmora::platform {

// The number of the system's ANSI code page (GetACP).
unsigned ansiCodePageNumber();

// Whether the code page has the 128 ASCII characters as their own bytes both ways, as every
// ANSI code page has (EBCDIC ones do not).
bool asciiIsItself(unsigned codePage);

// Appends the text of bytes in the code page to out. False only when the code page is not
// installed.
bool decodeCodePage(unsigned codePage, std::string_view bytes, std::u16string& out);
// Appends the bytes of text in the code page to out; false (out unspecified) when text holds a
// character the code page has no exact byte form for, or a surrogate that is neither half of a
// pair nor a placeholder U+DC80..U+DCFF.
bool encodeCodePage(unsigned codePage, std::u16string_view text, std::string& out);

// The same in the system's ANSI code page, shaped for the hosts file's decoder and encoder;
// decoding never fails.
void decodeAnsi(std::string_view bytes, std::u16string& out);
bool encodeAnsi(std::u16string_view text, std::string& out);
// Both, as the hosts file's decoder and encoder take them.
core::AnsiCodePage ansiCodePage();

} // namespace velmora::platform
