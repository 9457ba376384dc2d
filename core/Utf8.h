// Strict UTF-8 <-> UTF-16: malformed input is refused rather than replaced, so nothing read can
// be silently changed on the way back to disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Appends the UTF-16 form of bytes to out; false (out unspecified) when bytes are not UTF-8.
bool decodeUtf8(std::string_view bytes, std::u16string& out);
// Appends the UTF-8 form of text to out; false when text holds an unpaired surrogate.
bool encodeUtf8(std::u16string_view text, std::string& out);

// At most how many bytes the UTF-8 form of text takes.
std::size_t utf8SizeBound(std::u16string_view text);
// Writes the UTF-8 form of text at out, which has room for utf8SizeBound(text) bytes; returns
// the end, or nullptr when text holds an unpaired surrogate.
char* writeUtf8(std::u16string_view text, char* out);
