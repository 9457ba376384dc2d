// UTF-8 <-> UTF-16 without loss: a byte that is not part of valid UTF-8 is read as the lone
// surrogate U+DC00 + byte (as Python's "surrogateescape" does) and written back as that byte.
// Valid UTF-8 never gives a lone surrogate, so the escape cannot be mistaken for text.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// The code unit that stands for a byte that could not be decoded, and back.
constexpr bool isEscapedByte(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}
constexpr char16_t escapeByte(unsigned char byte) {
    return static_cast<char16_t>(0xDC00 + byte);
}

// How many of the n bytes at p come before the first that is not ASCII (n when all are): whole
// blocks tested at once, since most of a hosts file is ASCII.
std::size_t asciiPrefix(const unsigned char* p, std::size_t n);
// The longest sequence of valid UTF-8 in bytes (1 for ASCII alone, up to 4), or 0 when they are
// not valid UTF-8 throughout.
int longestUtf8Sequence(std::string_view bytes);

// Appends the UTF-16 form of bytes to out, escaping every byte that is not valid UTF-8. At the
// end of bytes, a sequence that is cut off is escaped too.
void decodeUtf8(std::string_view bytes, std::u16string& out);
// Appends the UTF-8 form of text to out; false when text holds a lone surrogate that is not an
// escaped byte.
bool encodeUtf8(std::u16string_view text, std::string& out);

// At most how many bytes the UTF-8 form of text takes.
std::size_t utf8SizeBound(std::u16string_view text);
// Writes the UTF-8 form of text at out, which has room for utf8SizeBound(text) bytes; returns
// the end, or nullptr when text holds a lone surrogate that is not an escaped byte.
char* writeUtf8(std::u16string_view text, char* out);

} // namespace velmora::core
