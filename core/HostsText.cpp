#include "HostsText.h"

#include "Utf8.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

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
    if (bigEndian == (std::endian::native == std::endian::big)) { // the machine's own order
        std::memcpy(out.data() + start, bytes.data(), bytes.size());
        return;
    }
    for (std::size_t i = start; i < out.size(); ++i, p += 2)
        out[i] = bigEndian ? static_cast<char16_t>(p[0] << 8 | p[1])
                           : static_cast<char16_t>(p[1] << 8 | p[0]);
}

// Writes text at out, two bytes a unit; returns the end.
char* writeUtf16(std::u16string_view text, bool bigEndian, char* out) {
    auto* w = reinterpret_cast<unsigned char*>(out);
    for (char16_t c : text) {
        const auto hi = static_cast<unsigned char>(c >> 8);
        const auto lo = static_cast<unsigned char>(c & 0xFF);
        *w++ = bigEndian ? hi : lo;
        *w++ = bigEndian ? lo : hi;
    }
    return reinterpret_cast<char*>(w);
}

// Makes room for bytes more at out[used] (used <= out.size()), keeping out[0, used). out only
// grows: what a reused buffer already holds beyond used is written over, not zero-filled again.
void makeRoom(std::string& out, std::size_t used, std::size_t bytes) {
    if (out.size() - used < bytes)
        out.resize(used + bytes);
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

// Where a run of ASCII lines is narrowed before the lines are copied out with their breaks.
// Kept on each encoding thread for the next save, as a fresh megabyte costs more than narrowing
// it on some heaps (Windows' under Wine); it only grows, so it is not zero-filled again.
std::string& narrowingRoom(std::size_t bytes) {
    thread_local std::string room;
    makeRoom(room, 0, bytes);
    return room;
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

// Narrows text into out up to its first character at or above U+0080, whole blocks at once;
// returns how many characters that was.
VELMORA_VECTOR_CLONES
std::size_t narrowAsciiPrefixLoop(std::u16string_view text, char* out) {
    constexpr std::size_t kBlock = 32;
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; n - i >= kBlock; i += kBlock) {
        char16_t seen = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            seen |= text[i + k];
        if (seen >= 0x80)
            break;
        for (std::size_t k = 0; k < kBlock; ++k)
            out[i + k] = static_cast<char>(text[i + k]);
    }
    for (; i < n && text[i] < 0x80; ++i)
        out[i] = static_cast<char>(text[i]);
    return i;
}
VELMORA_VECTOR_CHOICE(std::size_t, narrowAsciiPrefix, narrowAsciiPrefixLoop,
                      (std::u16string_view text, char* out), (text, out))

// Lines are copied in blocks of this many bytes, the last one running past the line's end into
// room that the break and the next line then fill: a line is too short for a call to the C
// library's copy to pay (under Wine such a call costs more than the line).
constexpr std::size_t kCopyBlock = 16;

// Copies bytes from from to to by whole blocks; both must have room for the last block in full.
char* copyByBlocks(char* to, const char* from, std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; k += kCopyBlock)
        std::memcpy(to + k, from + k, kCopyBlock);
    return to + bytes;
}

// Every other byte has a code unit to stand for it, but in UTF-16 every code unit is already
// text of its own, so a lone last byte has none.
[[noreturn]] void oddUtf16() {
    throw HostsFormatError("Hosts文件是UTF-16编码, 但字节数为奇数, 最后一个字节不完整");
}

[[noreturn]] void cannotEncode(std::size_t line) {
    throw HostsFormatError("第" + std::to_string(line + 1) + "行含有无法按文件编码保存的字符");
}

bool isUtf8(TextEncoding encoding, AnsiCodePage ansi) {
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

HostsDecoder::HostsDecoder(AnsiCodePage ansi, std::size_t sizeHint)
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
    if (!wide && !isUtf8(encoding_, ansi_) && !ansi_.asciiIsItself)
        held_.reserve(sizeHint_); // the code page's bytes wait here whole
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
    if (!isUtf8(encoding_, ansi_)) {
        if (!ansi_.asciiIsItself) { // such a code page is decoded whole at the end
            held_.append(bytes);
            return;
        }
        // Up to the last line feed, which ends a character; the rest waits for the next piece.
        const std::size_t cut = bytes.rfind('\n');
        if (cut == std::string_view::npos) {
            held_.append(bytes);
            return;
        }
        if (held_.empty()) {
            ansi_.decode(bytes.substr(0, cut + 1), text_);
        } else {
            held_.append(bytes.substr(0, cut + 1));
            ansi_.decode(held_, text_);
        }
        held_.assign(bytes.substr(cut + 1));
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
        decodeUtf8(std::string_view(held_).substr(0, used), text_);
        const std::size_t consumed = used - (held_.size() - take);
        held_.clear();
        bytes.remove_prefix(consumed);
    }
    const std::size_t tail = cutOffTail(bytes);
    decodeUtf8(bytes.substr(0, bytes.size() - tail), text_);
    held_.assign(bytes.substr(bytes.size() - tail));
}

DecodedHosts HostsDecoder::finish() {
    if (!started_)
        start(std::exchange(held_, {}));
    if (encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE) {
        if (!held_.empty())
            oddUtf16();
    } else if (isUtf8(encoding_, ansi_)) {
        decodeUtf8(held_, text_); // a sequence cut off by the end of the file is escaped
    } else {
        ansi_.decode(held_, text_);
    }
    held_.clear();
    DecodedHosts result;
    result.encoding = encoding_;
    result.lines = splitLines(std::move(text_), &result.lineBreak);
    return result;
}

HostsEncoder::HostsEncoder(const HostsLines& lines, TextEncoding encoding, LineBreak lineBreak,
                           AnsiCodePage ansi)
    : lines_(lines), encoding_(encoding), break_(lineBreak == LineBreak::CrLf ? "\r\n" : "\n"),
      ansi_(ansi), fastUtf8_(isUtf8(encoding, ansi)) {}

void HostsEncoder::appendLine(std::size_t i, std::string& out) const {
    if (!ansi_.encode(lines_.line(i), out))
        cannotEncode(i);
    out += break_;
}

// Writes lines [first, end) at out[used] in UTF-16. Returns the new end of what is used.
std::size_t HostsEncoder::appendUtf16Lines(std::size_t first, std::size_t end, std::string& out,
                                           std::size_t used) const {
    const bool bigEndian = encoding_ == TextEncoding::Utf16BE;
    const bool ownOrder = bigEndian == (std::endian::native == std::endian::big);
    const std::u16string_view lineBreak = break_.size() == 2 ? u"\r\n" : u"\n";
    const std::u16string_view text = lines_.allText();
    makeRoom(
        out, used,
        2 * (lines_.lineStart(end) - lines_.lineStart(first) + lineBreak.size() * (end - first)) +
            kCopyBlock);
    char* w = out.data() + used;
    for (std::size_t i = first; i < end; ++i) {
        const std::size_t at = lines_.lineStart(i);
        const std::size_t bytes = 2 * (lines_.lineStart(i + 1) - at);
        // In the machine's own order a line is its bytes, read in blocks while the text lasts.
        if (ownOrder && 2 * at + bytes + kCopyBlock <= 2 * text.size())
            w = copyByBlocks(w, reinterpret_cast<const char*>(text.data() + at), bytes);
        else
            w = writeUtf16(lines_.line(i), bigEndian, w);
        w = writeUtf16(lineBreak, bigEndian, w);
    }
    return static_cast<std::size_t>(w - out.data());
}

// Writes lines [first, end) at out[used] with their breaks: runs of ASCII lines narrowed at once,
// any other line encoded in UTF-8 or the code page. Returns the new end of what is used.
std::size_t HostsEncoder::appendNarrowLines(std::size_t first, std::size_t end, std::string& out,
                                            std::size_t used) {
    // Lines [from, end) with their breaks, were they ASCII, and a block to spare: the room kept
    // ahead.
    const auto asAscii = [&](std::size_t from) {
        return lines_.lineStart(end) - lines_.lineStart(from) + break_.size() * (end - from) +
               kCopyBlock;
    };
    makeRoom(out, used, asAscii(first));
    std::size_t i = first;
    while (i < end) {
        const std::size_t from = lines_.lineStart(i);
        const std::u16string_view rest =
            lines_.allText().substr(from, lines_.lineStart(end) - from);
        char* const narrowed = narrowingRoom(rest.size() + kCopyBlock).data();
        const std::size_t ascii = narrowAsciiPrefix(rest, narrowed);
        const std::size_t asciiEnd =
            ascii == rest.size() ? end : lines_.lineOfChar(from + ascii, i);
        char* w = out.data() + used;
        for (; i < asciiEnd; ++i) {
            const std::size_t at = lines_.lineStart(i) - from;
            w = copyByBlocks(w, narrowed + at, lines_.lineStart(i + 1) - from - at);
            for (const char c : break_)
                *w++ = c;
        }
        used = static_cast<std::size_t>(w - out.data());
        if (i == end)
            break;
        const std::u16string_view line = lines_.line(i);
        if (fastUtf8_) {
            makeRoom(out, used, utf8SizeBound(line) + asAscii(i));
            const char* e = writeUtf8(line, out.data() + used);
            if (!e)
                cannotEncode(i);
            used = static_cast<std::size_t>(e - out.data());
        } else {
            encoded_.clear();
            if (!ansi_.encode(line, encoded_))
                cannotEncode(i);
            makeRoom(out, used, encoded_.size() + asAscii(i));
            encoded_.copy(out.data() + used, encoded_.size());
            used += encoded_.size();
        }
        for (const char c : break_)
            out[used++] = c;
        ++i;
    }
    return used;
}

bool HostsEncoder::next(std::string& chunk, std::size_t chunkBytes) {
    const bool wide = encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE;
    if (!wide && !fastUtf8_ && !ansi_.asciiIsItself) { // the code page takes every line whole
        chunk.clear();
        if (!markWritten_) {
            chunk.append(markOf(encoding_));
            markWritten_ = true;
        }
        while (nextLine_ < lines_.size() && chunk.size() < chunkBytes)
            appendLine(nextLine_++, chunk);
        return !chunk.empty();
    }
    std::size_t used = 0;
    if (!markWritten_) {
        const std::string_view mark = markOf(encoding_);
        makeRoom(chunk, 0, mark.size());
        mark.copy(chunk.data(), mark.size());
        used = mark.size();
        markWritten_ = true;
    }
    // The lines that make up this piece, taken whole.
    const std::size_t first = nextLine_;
    const std::size_t unitBytes = wide ? 2 : 1;
    std::size_t end = first;
    while (end < lines_.size() && unitBytes * (lines_.lineStart(end) - lines_.lineStart(first) +
                                               break_.size() * (end - first)) <
                                      chunkBytes)
        ++end;
    used = wide ? appendUtf16Lines(first, end, chunk, used)
                : appendNarrowLines(first, end, chunk, used);
    nextLine_ = end;
    chunk.resize(used);
    return used != 0;
}

DecodedHosts decodeHostsText(std::string_view bytes, AnsiCodePage ansi) {
    HostsDecoder decoder(ansi, bytes.size());
    decoder.feed(bytes);
    return decoder.finish();
}

std::string encodeHostsText(const HostsLines& lines, TextEncoding encoding, LineBreak lineBreak,
                            AnsiCodePage ansi) {
    HostsEncoder encoder(lines, encoding, lineBreak, ansi);
    std::string out, chunk;
    while (encoder.next(chunk))
        out += chunk;
    return out;
}

} // namespace velmora::core
