#include "HostsText.h"

#include "Utf8.h"
#include "VectorClones.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

bool decodeUtf16(std::string_view bytes, bool bigEndian, std::u16string& out) {
    if (bytes.size() % 2 != 0)
        return false; // a lone last byte would be lost on the way back
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t start = out.size();
    out.resize(start + bytes.size() / 2);
    for (std::size_t i = start; i < out.size(); ++i, p += 2)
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

namespace {

VELMORA_VECTOR_CLONES
bool isAscii(std::u16string_view text) {
    char16_t seen = 0;
    for (char16_t c : text)
        seen |= c;
    return seen < 0x80;
}

VELMORA_VECTOR_CLONES
void narrowAscii(std::u16string_view text, char* out) {
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(text[i]);
}

[[noreturn]] void notText() {
    throw HostsFormatError("Hosts文件的内容不是有效的文本编码");
}

[[noreturn]] void cannotEncode(std::size_t line) {
    throw HostsFormatError("第" + std::to_string(line + 1) + "行含有无法按文件编码保存的字符");
}

bool isUtf8(TextEncoding encoding, const AnsiCodePage& ansi) {
    // Where the narrow code page is UTF-8 (Linux), it takes UTF-8's own fast paths.
    return encoding == TextEncoding::Utf8 ||
           (encoding == TextEncoding::Ansi && ansi.decode == &decodeUtf8 &&
            ansi.encode == &encodeUtf8);
}

// How many bytes at the end of a UTF-8 piece start a sequence that the next piece completes.
std::size_t cutOffTail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

HostsDecoder::HostsDecoder(const AnsiCodePage& ansi, std::size_t sizeHint)
    : ansi_(ansi), sizeHint_(sizeHint) {}

void HostsDecoder::feed(std::string_view bytes) {
    if (!started_) {
        held_.append(bytes);
        if (held_.size() >= 3)
            start(std::exchange(held_, {}));
        return;
    }
    decode(bytes);
}

void HostsDecoder::start(std::string_view head) {
    started_ = true;
    encoding_ = detectEncoding(head);
    const bool wide = encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE;
    text_.reserve(wide ? sizeHint_ / 2 : sizeHint_);
    decode(head.substr(byteOrderMarkSize(encoding_)));
}

void HostsDecoder::decode(std::string_view bytes) {
    if (encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE) {
        if (!held_.empty()) {
            if (bytes.empty())
                return;
            held_ += bytes.front();
            bytes.remove_prefix(1);
            decodeUtf16(held_, encoding_ == TextEncoding::Utf16BE, text_);
            held_.clear();
        }
        const std::size_t whole = bytes.size() & ~std::size_t{1};
        decodeUtf16(bytes.substr(0, whole), encoding_ == TextEncoding::Utf16BE, text_);
        held_.assign(bytes.substr(whole));
        return;
    }
    if (!isUtf8(encoding_, ansi_)) { // another code page is decoded whole at the end
        held_.append(bytes);
        return;
    }
    if (!held_.empty()) {
        // Complete the sequence the last piece cut off.
        const std::size_t take = std::min(bytes.size(), std::size_t{4} - held_.size());
        held_.append(bytes.substr(0, take));
        const std::size_t tail = cutOffTail(held_);
        if (tail == held_.size() && take == bytes.size())
            return; // still incomplete
        const std::size_t used = held_.size() - tail;
        if (!decodeUtf8(std::string_view(held_).substr(0, used), text_))
            notText();
        const std::size_t consumed = used - (held_.size() - take);
        held_.clear();
        bytes.remove_prefix(consumed);
    }
    const std::size_t tail = cutOffTail(bytes);
    if (!decodeUtf8(bytes.substr(0, bytes.size() - tail), text_))
        notText();
    held_.assign(bytes.substr(bytes.size() - tail));
}

DecodedHosts HostsDecoder::finish() {
    if (!started_)
        start(std::exchange(held_, {}));
    if (isUtf8(encoding_, ansi_) || encoding_ == TextEncoding::Utf16LE ||
        encoding_ == TextEncoding::Utf16BE) {
        if (!held_.empty())
            notText(); // a cut-off sequence, or a lone last byte
    } else if (!ansi_.decode(held_, text_)) {
        notText();
    }
    held_.clear();
    DecodedHosts result;
    result.encoding = encoding_;
    result.lines = splitLines(std::move(text_));
    return result;
}

HostsEncoder::HostsEncoder(const HostsLines& lines, TextEncoding encoding, const AnsiCodePage& ansi)
    : lines_(lines), encoding_(encoding), ansi_(ansi), fastUtf8_(isUtf8(encoding, ansi)) {}

// Writes one line and its CR LF at w, which has room for 3 bytes a character plus 2.
char* HostsEncoder::writeUtf8Line(std::size_t i, char* w) const {
    char* end = writeUtf8(lines_.line(i), w);
    if (!end)
        cannotEncode(i);
    *end++ = '\r';
    *end++ = '\n';
    return end;
}

void HostsEncoder::appendLine(std::size_t i, std::string& out) const {
    const auto line = lines_.line(i);
    if (encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE) {
        appendUtf16(line, encoding_ == TextEncoding::Utf16BE, out);
        appendUtf16(u"\r\n", encoding_ == TextEncoding::Utf16BE, out);
        return;
    }
    if (!ansi_.encode(line, out))
        cannotEncode(i);
    out += "\r\n";
}

bool HostsEncoder::next(std::string& chunk, std::size_t chunkBytes) {
    chunk.clear();
    if (!markWritten_) {
        chunk.append(markOf(encoding_));
        markWritten_ = true;
    }
    if (!fastUtf8_) {
        while (nextLine_ < lines_.size() && chunk.size() < chunkBytes)
            appendLine(nextLine_++, chunk);
        return !chunk.empty();
    }
    // The lines that make up this piece, taken whole.
    const std::size_t first = nextLine_;
    std::size_t end = first;
    while (end < lines_.size() &&
           lines_.lineStart(end) - lines_.lineStart(first) + 2 * (end - first) < chunkBytes)
        ++end;
    const std::u16string_view text = lines_.allText().substr(
        lines_.lineStart(first), lines_.lineStart(end) - lines_.lineStart(first));
    if (isAscii(text)) {
        // Nearly always: narrow all their text in one pass, then lay the lines out with CR LF.
        narrowed_.resize(text.size());
        narrowAscii(text, narrowed_.data());
        std::size_t used = chunk.size();
        chunk.resize(used + text.size() + 2 * (end - first));
        const std::size_t base = lines_.lineStart(first);
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t from = lines_.lineStart(i) - base;
            const std::size_t length = lines_.lineStart(i + 1) - lines_.lineStart(i);
            std::memcpy(chunk.data() + used, narrowed_.data() + from, length);
            used += length;
            chunk[used++] = '\r';
            chunk[used++] = '\n';
        }
        nextLine_ = end;
        return !chunk.empty();
    }
    // Otherwise line by line, through a pointer into one buffer.
    std::size_t used = chunk.size();
    while (nextLine_ < lines_.size() && used < chunkBytes) {
        const std::size_t room = 3 * lines_.line(nextLine_).size() + 2;
        if (chunk.size() - used < room) // grow by doubling, up to about one piece
            chunk.resize(std::max(used + room,
                                  std::min(chunkBytes + chunkBytes / 4, 2 * chunk.size() + 4096)));
        used = static_cast<std::size_t>(writeUtf8Line(nextLine_++, chunk.data() + used) -
                                        chunk.data());
    }
    chunk.resize(used);
    return !chunk.empty();
}

DecodedHosts decodeHostsText(std::string_view bytes, const AnsiCodePage& ansi) {
    HostsDecoder decoder(ansi, bytes.size());
    decoder.feed(bytes);
    return decoder.finish();
}

std::string encodeHostsText(const HostsLines& lines, TextEncoding encoding,
                            const AnsiCodePage& ansi) {
    HostsEncoder encoder(lines, encoding, ansi);
    std::string out, chunk;
    while (encoder.next(chunk))
        out += chunk;
    return out;
}
