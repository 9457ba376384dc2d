/*
 * Picks a hosts file's encoding from its leading bytes and converts between UTF-16 code units and
 * that encoding's bytes. decodeText and encodeText choose in the same order: UTF-16 by byte order,
 * then UTF-8, then the code page's own functions. Both append to the caller's string and leave the
 * byte-order mark alone, so a caller skips or writes it through byteOrderMarkSize and
 * byteOrderMark.
 */
#include "TextEncoding.h"

#include "Utf8.h"

#include <bit>
#include <cstring>

namespace velmora::core {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

// bytes holds whole code units.
void decodeUtf16(std::string_view bytes, bool bigEndian, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t start = out.size();
    out.resize(start + bytes.size() / 2);
    // True when both sides are true or both false: a little-endian file on a little-endian machine
    // compares false with false and is copied whole, with no swapping.
    if (bigEndian == (std::endian::native == std::endian::big)) { // the machine's own order
        std::memcpy(out.data() + start, bytes.data(), bytes.size() / 2 * 2);
        return;
    }
    for (std::size_t i = start; i < out.size(); ++i, p += 2)
        out[i] = bigEndian ? static_cast<char16_t>(p[0] << 8 | p[1])
                           : static_cast<char16_t>(p[1] << 8 | p[0]);
}

void encodeUtf16(std::u16string_view text, bool bigEndian, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    auto* w = reinterpret_cast<unsigned char*>(out.data() + start);
    for (char16_t c : text) {
        const auto hi = static_cast<unsigned char>(c >> 8);
        const auto lo = static_cast<unsigned char>(c & 0xFF);
        *w++ = bigEndian ? hi : lo;
        *w++ = bigEndian ? lo : hi;
    }
}

} // namespace

TextEncoding detectEncoding(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark))
        return TextEncoding::Utf8;
    if (bytes.starts_with(kUtf16LEMark))
        return TextEncoding::Utf16LE;
    if (bytes.starts_with(kUtf16BEMark))
        return TextEncoding::Utf16BE;
    // Bytes without a mark, an empty file among them, fall to the code page, even if they happen
    // to be UTF-8.
    return TextEncoding::Ansi;
}

std::string_view byteOrderMark(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return kUtf8Mark;
    case TextEncoding::Utf16LE:
        return kUtf16LEMark;
    case TextEncoding::Utf16BE:
        return kUtf16BEMark;
    case TextEncoding::Ansi:
        break;
    }
    return {};
}

std::size_t byteOrderMarkSize(TextEncoding encoding) {
    return byteOrderMark(encoding).size();
}

bool isUtf8(TextEncoding encoding, const AnsiCodePage& ansi) {
    // The code page is recognized by the addresses of its two functions; a wrapper around
    // decodeUtf8 would not match and would be called through the pointers instead.
    return encoding == TextEncoding::Utf8 ||
           (encoding == TextEncoding::Ansi && ansi.decode == &decodeUtf8 &&
            ansi.encode == &encodeUtf8);
}

void decodeText(std::string_view bytes, TextEncoding encoding, const AnsiCodePage& ansi,
                std::u16string& out) {
    if (isUtf16(encoding))
        decodeUtf16(bytes, encoding == TextEncoding::Utf16BE, out);
    else if (isUtf8(encoding, ansi))
        decodeUtf8(bytes, out);
    else
        ansi.decode(bytes, out);
}

bool encodeText(std::u16string_view text, TextEncoding encoding, const AnsiCodePage& ansi,
                std::string& out) {
    if (isUtf16(encoding)) {
        // Cannot fail for want of a character: units are split into bytes as they stand, unpaired
        // surrogates too.
        encodeUtf16(text, encoding == TextEncoding::Utf16BE, out);
        return true;
    }
    const std::size_t start = out.size();
    const bool done = isUtf8(encoding, ansi) ? encodeUtf8(text, out) : ansi.encode(text, out);
    // A code page's encode may have appended part of the text before it failed; cutting back to
    // start leaves out as the caller had it.
    if (!done)
        out.resize(start);
    return done;
}

} // namespace velmora::core
