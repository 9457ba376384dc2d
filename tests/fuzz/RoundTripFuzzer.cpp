// Any bytes: indexing either refuses them (only a UTF-16 file with an odd byte count) or gives
// lines that are written back as the same bytes, byte for byte. Lines left out and added come
// back as exactly that edit, and the lines read back are the lines written; a line decodes the
// same alone as in any piece.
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
    const DecodedHosts again = decodeHostsText(saved, kAnsi);
    check(again.encoding == decoded->encoding && linesOf(again.lines) == edited);
    return 0;
}
