// Any bytes as a hosts file, in UTF-8, UTF-16 or a code page of two bytes a character, with lines
// left out and one added: the search finds exactly the lines that matching each decoded line on
// its own finds, and the duplicate test the first line equal to the keyword ignoring case, though
// both look through the file's own bytes rather than decode them.
#include "AsciiLower.h"
#include "DoubleByteCodePage.h"
#include "HostsEditing.h"
#include "HostsSearch.h"
#include "HostsText.h"
#include "Utf8.h"
#include "ZiFuChuanSouSuo.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

const AnsiCodePage kUtf8{decodeUtf8, encodeUtf8, true};

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Letters with a third form (the Kelvin sign folds like k, the dotted capital I like i), as the
// window's own table has them.
const LowerCaseMap& lowerTable() {
    static const LowerCaseMap table = [] {
        LowerCaseMap t = asciiLower();
        t[u'\u212A'] = u'k';
        t[u'\u0130'] = u'i';
        return t;
    }();
    return table;
}

// Pieces the bytes of a file are made of, when they are not taken as they are, so that lines
// that match are common: letters in all their forms, Chinese, breaks, NUL, a lone lead byte of
// UTF-8 and of the code page of two bytes.
const std::string_view kPieces[] = {"a",
                                    "A",
                                    "k",
                                    "K",
                                    "\xE2\x84\xAA",
                                    "\xC4\xB0",
                                    "i",
                                    "\n",
                                    "\r",
                                    std::string_view("\0", 1),
                                    "\xE5\xB9\xBF",
                                    "\xE5",
                                    "\x81",
                                    "b",
                                    ".",
                                    "*"};
const char16_t kKeyword[] = {u'a',      u'A', u'k', u'\u212A', u'i', u'\u0130',
                             u'\u5E7F', u'b', u'.', u'?',      u'*', u'\u4E61'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096)
        return 0;
    // First byte: the code page (bit 0), the bytes as they are or as pieces (bit 1), lines left
    // out (bit 2), a line added (bit 3), the keyword's length (bits 4 to 6, at least 1).
    const unsigned flags = data[0];
    const AnsiCodePage& ansi = flags & 1 ? velmora::test::kDoubleBytes : kUtf8;
    const std::size_t keywordLength = std::min<std::size_t>(1 + (flags >> 4 & 7), size - 1);
    std::u16string keyword;
    for (std::size_t i = 1; i <= keywordLength; ++i)
        keyword += kKeyword[data[i] % std::size(kKeyword)];
    std::string bytes;
    for (std::size_t i = 1 + keywordLength; i < size; ++i) {
        if (flags & 2)
            bytes += static_cast<char>(data[i]);
        else
            bytes += kPieces[data[i] % std::size(kPieces)];
    }
    if (isUtf16(detectEncoding(bytes)) && (bytes.size() % 2) != 0)
        bytes.pop_back(); // an odd UTF-16 file is refused at load, never searched

    HostsLines lines = decodeHostsText(bytes, ansi).lines;
    if (flags & 4) {
        std::vector<std::size_t> leftOut;
        for (std::size_t i = data[1] % 3; i < lines.size(); i += 3)
            leftOut.push_back(i);
        lines.removeSorted(leftOut);
    }
    if (flags & 8)
        lines.append(keyword);

    const LowerCaseMap& lower = lowerTable();
    std::u16string pattern, lowered;
    lowerInto(u"*" + keyword + u"*", lower, pattern);
    std::vector<std::size_t> expected;
    std::optional<std::size_t> same;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::u16string line = lines.line(i);
        lowerInto(line, lower, lowered);
        if (velmora::search::IsWildcardMatch(lowered, pattern))
            expected.push_back(i);
        if (!same && equalIgnoringCase(line, keyword, lower))
            same = i;
    }
    check(searchLines(lines, keyword, lower).toVector() == expected);
    check(findLineIgnoringCase(lines, keyword, lower) == same);
    return 0;
}
