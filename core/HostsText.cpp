#include "HostsText.h"

#include "Utf8.h"

#include <cstdint>

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

bool decodeUtf16(std::string_view bytes, bool bigEndian, std::u16string& out) {
    if (bytes.size() % 2 != 0)
        return false; // a lone last byte would be lost on the way back
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    out.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i, p += 2)
        out[i] = bigEndian ? static_cast<char16_t>(p[0] << 8 | p[1])
                           : static_cast<char16_t>(p[1] << 8 | p[0]);
    return true;
}

void appendUtf16(std::u16string_view text, bool bigEndian, std::string& out) {
    const auto start = out.size();
    out.resize(start + text.size() * 2);
    auto* w = reinterpret_cast<unsigned char*>(out.data() + start);
    for (char16_t c : text) {
        const auto hi = static_cast<unsigned char>(c >> 8);
        const auto lo = static_cast<unsigned char>(c & 0xFF);
        *w++ = bigEndian ? hi : lo;
        *w++ = bigEndian ? lo : hi;
    }
}

std::string_view markOf(TextEncoding encoding) {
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

} // namespace

TextEncoding detectEncoding(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark))
        return TextEncoding::Utf8;
    if (bytes.starts_with(kUtf16LEMark))
        return TextEncoding::Utf16LE;
    if (bytes.starts_with(kUtf16BEMark))
        return TextEncoding::Utf16BE;
    return TextEncoding::Ansi;
}

std::size_t byteOrderMarkSize(TextEncoding encoding) {
    return markOf(encoding).size();
}

DecodedHosts decodeHostsText(std::string_view bytes, const AnsiCodePage& ansi) {
    DecodedHosts result;
    result.encoding = detectEncoding(bytes);
    const auto body = bytes.substr(byteOrderMarkSize(result.encoding));
    std::u16string text;
    bool ok = false;
    switch (result.encoding) {
    case TextEncoding::Ansi:
        ok = ansi.decode(body, text);
        break;
    case TextEncoding::Utf8:
        ok = decodeUtf8(body, text);
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        ok = decodeUtf16(body, result.encoding == TextEncoding::Utf16BE, text);
        break;
    }
    if (!ok)
        throw HostsFormatError("Hosts文件的内容不是有效的文本编码");
    result.lines = splitLines(std::move(text));
    return result;
}

namespace {

// UTF-8 in one allocation, each line written in place: a million lines save in one pass.
std::string encodeUtf8Lines(const HostsLines& lines, std::string_view mark) {
    std::string out(mark);
    const std::size_t start = out.size();
    out.resize(start + utf8SizeBound(lines.allText()) + 2 * lines.size());
    char* w = out.data() + start;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        w = writeUtf8(lines.line(i), w);
        if (!w)
            throw HostsFormatError("第" + std::to_string(i + 1) +
                                   "行含有无法按文件编码保存的字符");
        *w++ = '\r';
        *w++ = '\n';
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

} // namespace

std::string encodeHostsText(const HostsLines& lines, TextEncoding encoding,
                            const AnsiCodePage& ansi) {
    // Where the narrow code page is UTF-8 (Linux), it takes the same fast path.
    if (encoding == TextEncoding::Utf8 ||
        (encoding == TextEncoding::Ansi && ansi.encode == &encodeUtf8))
        return encodeUtf8Lines(lines, markOf(encoding));

    std::string out(markOf(encoding));
    const bool wide = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
    const bool bigEndian = encoding == TextEncoding::Utf16BE;
    out.reserve((lines.totalChars() + 2 * lines.size()) * (wide ? 2 : 1) + out.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = lines.line(i);
        if (wide) {
            appendUtf16(line, bigEndian, out);
            appendUtf16(u"\r\n", bigEndian, out);
            continue;
        }
        if (!ansi.encode(line, out))
            throw HostsFormatError("第" + std::to_string(i + 1) +
                                   "行含有无法按文件编码保存的字符");
        out += "\r\n";
    }
    return out;
}
