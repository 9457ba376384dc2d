// Any bytes: indexing either refuses them (only a UTF-16 file with an odd byte count) or gives
// lines that are written back as the same bytes, byte for byte. Lines left out and added are
// saved as exactly that edit of the bytes: each kept line's own bytes and break, in order, then
// the added line's; an empty line first where the edit would begin with a mark's bytes that
// would read the file in another encoding, and CR LF for the break of an empty line that would
// follow a lone CR. A line decodes the same alone as in any piece.
#include "HostsText.h"
#include "Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

const AnsiCodePage kAnsi{decodeUtf8, encodeUtf8, true};

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Each line's bytes with its break, split as a reader who knows only CR, LF and CR LF would.
std::vector<std::string> lineBytes(std::string_view bytes, TextEncoding encoding) {
    const std::size_t unit = isUtf16(encoding) ? 2 : 1;
    const auto at = [&](std::size_t i) -> char16_t {
        if (unit == 1)
            return static_cast<unsigned char>(bytes[i]);
        const auto a = static_cast<unsigned char>(bytes[i]),
                   b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(encoding == TextEncoding::Utf16LE ? a | b << 8 : a << 8 | b);
    };
    std::vector<std::string> lines;
    std::size_t start = byteOrderMarkSize(encoding);
    for (std::size_t i = start; i < bytes.size(); i += unit) {
        const char16_t c = at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        if (c == u'\r' && i + unit < bytes.size() && at(i + unit) == u'\n')
            i += unit;
        lines.emplace_back(bytes.substr(start, i + unit - start));
        start = i + unit;
    }
    if (start < bytes.size())
        lines.emplace_back(bytes.substr(start));
    return lines;
}

std::vector<std::u16string> linesOf(const HostsLines& lines) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.push_back(lines.line(i));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<DecodedHosts> decoded;
    try {
        decoded = decodeHostsText(bytes, kAnsi);
    } catch (const HostsFormatError&) {
        check(isUtf16(detectEncoding(bytes)) && size % 2 == 1);
        return 0;
    }
    HostsLines& lines = decoded->lines;
    const LineBreak lineBreak = decoded->lineBreak.value_or(LineBreak::CrLf);
    check(encodeHostsText(lines, lineBreak) == bytes);

    // Pieces of every size hold what each line decodes to alone.
    std::vector<std::u16string> expected = linesOf(lines);
    const std::size_t maxUnits = 1 + size % 13;
    DecodedLines piece;
    std::size_t line = 0;
    for (std::size_t at = 0; at < lines.size();) {
        at = lines.decodeLines(at, lines.size(), maxUnits, piece);
        for (std::size_t k = 0; k < piece.count(); ++k)
            check(piece.line(k) == expected[line++]);
    }
    check(line == expected.size());

    // Every third line left out and a line added: read back, the lines are those edited.
    std::vector<std::size_t> leftOut;
    for (std::size_t i = size % 3; i < lines.size(); i += 3)
        leftOut.push_back(i);
    lines.removeSorted(leftOut);
    lines.append(u"0.0.0.0 added.example \u4E2D");
    std::vector<std::u16string> edited;
    for (std::size_t i = 0, next = 0; i < expected.size(); ++i) {
        if (next < leftOut.size() && leftOut[next] == i) {
            ++next;
            continue;
        }
        edited.push_back(expected[i]);
    }
    edited.push_back(u"0.0.0.0 added.example \u4E2D");
    check(linesOf(lines) == edited);
    std::string saved;
    try {
        saved = encodeHostsText(lines, lineBreak);
    } catch (const HostsFormatError&) {
        std::abort(); // whatever was read, and a line of plain text, can be written
    }

    // The bytes saved: the mark, each kept line as it was, the last line of the file gaining the
    // file's break when it had none (a line follows it now), then the added line with its break.
    const TextEncoding encoding = decoded->encoding;
    const std::size_t unit = isUtf16(encoding) ? 2 : 1;
    const std::u16string_view breakText = lineBreak == LineBreak::CrLf ? u"\r\n"
                                          : lineBreak == LineBreak::Lf ? u"\n"
                                                                       : u"\r";
    const auto inFile = [&](std::u16string_view text) {
        std::string out;
        for (const char16_t c : text) {
            if (unit == 1)
                out += static_cast<char>(c);
            else if (encoding == TextEncoding::Utf16LE)
                out += {static_cast<char>(c), '\0'};
            else
                out += {'\0', static_cast<char>(c)};
        }
        return out;
    };
    const std::vector<std::string> original = lineBytes(bytes, encoding);
    check(original.size() == expected.size());
    std::string model(bytes.substr(0, byteOrderMarkSize(encoding)));
    bool afterLoneCr = false;
    for (std::size_t i = 0, next = 0; i < original.size(); ++i) {
        if (next < leftOut.size() && leftOut[next] == i) {
            ++next;
            continue;
        }
        model += afterLoneCr && original[i] == inFile(u"\n") ? inFile(u"\r\n") : original[i];
        afterLoneCr = original[i].size() >= unit &&
                      original[i].compare(original[i].size() - unit, unit, inFile(u"\r")) == 0;
        const bool hasBreak =
            original[i].size() >= unit &&
            (original[i].compare(original[i].size() - unit, unit, inFile(u"\n")) == 0 ||
             original[i].compare(original[i].size() - unit, unit, inFile(u"\r")) == 0);
        if (i + 1 == original.size() && !hasBreak)
            model += inFile(breakText);
    }
    HostsLines alone = decodeHostsText(bytes, kAnsi).lines;
    alone.removeRuns({{0, alone.size()}});
    alone.append(u"0.0.0.0 added.example \u4E2D");
    model += encodeHostsText(alone, lineBreak).substr(byteOrderMarkSize(encoding));
    const TextEncoding readAs = detectEncoding(model);
    if (byteOrderMarkSize(encoding) == 0 && readAs != encoding &&
        !(readAs == TextEncoding::Utf8 && isUtf8(encoding, kAnsi)))
        model.insert(0, inFile(breakText));
    check(saved == model);
    return 0;
}
