#include "HostsSearch.h"
#include "AsciiLower.h"
#include "DoubleByteCodePage.h"
#include "HostsEditing.h"
#include "HostsText.h"
#include "Utf8.h"
#include "ZiFuChuanSouSuo.h"

#include <fstream>
#include <random>
#include <string>

#ifdef __linux__
#include <unistd.h>
#endif

#include <gtest/gtest.h>

using namespace velmora::core;
using namespace velmora::search;

using namespace std::string_literals;

namespace {

const AnsiCodePage kUtf8{decodeUtf8, encodeUtf8, true};

// The same lines as a file's bytes in the encoding, each ended by one of the breaks in turn (a
// CR is never followed by an empty line, which would make CR LF of the two).
HostsLines asFile(const std::vector<std::u16string>& texts, TextEncoding encoding,
                  const AnsiCodePage& ansi = kUtf8) {
    std::string bytes(byteOrderMark(encoding));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool nextEmpty = i + 1 < texts.size() && texts[i + 1].empty();
        const char16_t* breaks[] = {u"\n", u"\r\n", nextEmpty ? u"\n" : u"\r"};
        encodeText(texts[i] + breaks[i % 3], encoding, ansi, bytes);
    }
    return decodeHostsText(bytes, ansi).lines;
}

using velmora::test::kDoubleBytes;

TEST(SearchLines, FindsTheKeywordAnywhereIgnoringCase) {
    HostsLines lines;
    for (auto l : {u"127.0.0.1 AD.example", u"# comment", u"0.0.0.0 abc.example", u"",
                   u"0.0.0.0 axc", u"example"})
        lines.append(l);
    const LowerCaseMap lower = asciiLower();
    struct Case {
        std::u16string keyword;
        std::vector<std::size_t> found;
    };
    const Case cases[] = {
        {u"ad", {0}},
        {u"AD", {0}},
        {u"a?c", {2, 4}},
        {u"example", {0, 2, 5}},
        {u"*", {0, 1, 2, 4, 5}}, // every line with at least one character
        {u"nothing", {}},
        {u"#", {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchLines(lines, c.keyword, lower).toVector(), c.found)
            << std::string(c.keyword.begin(), c.keyword.end());
}

// The file's very last bytes (a last line without a break, as many editors leave it) and the
// first line added after the file's are where the search through the file's bytes ends and the
// search of decoded lines begins: a keyword, and a duplicate, are found in both, in every encoding.
TEST(SearchLines, FindsTheFilesLastBytesAndTheFirstLineAddedAfterThem) {
    const LowerCaseMap lower = asciiLower();
    const struct {
        const char* name;
        TextEncoding encoding;
        AnsiCodePage ansi;
    } files[] = {
        {"UTF-8 as the code page", TextEncoding::Ansi, kUtf8},
        {"UTF-8", TextEncoding::Utf8, kUtf8},
        {"UTF-16 LE", TextEncoding::Utf16LE, kUtf8},
        {"UTF-16 BE", TextEncoding::Utf16BE, kUtf8},
        {"a double-byte code page", TextEncoding::Ansi, kDoubleBytes},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string bytes(byteOrderMark(f.encoding));
        encodeText(u"127.0.0.1 localhost\n0.0.0.0 ads.example", f.encoding, f.ansi, bytes);
        HostsLines lines = decodeHostsText(bytes, f.ansi).lines;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(searchLines(lines, u"example", lower).toVector(), std::vector<std::size_t>{1});
        EXPECT_EQ(findLineIgnoringCase(lines, u"0.0.0.0 ADS.example", lower), 1u);

        lines.append(u"0.0.0.0 track.example");
        lines.append(u"0.0.0.0 more.example");
        EXPECT_EQ(searchLines(lines, u"example", lower).toVector(),
                  (std::vector<std::size_t>{1, 2, 3}));
        EXPECT_EQ(searchLines(lines, u"track", lower).toVector(), std::vector<std::size_t>{2});
        EXPECT_EQ(findLineIgnoringCase(lines, u"0.0.0.0 TRACK.example", lower), 2u);
    }
}

} // namespace

namespace {

// Looking for a required piece across all lines first must find exactly the lines that matching
// every line on its own finds, whatever the case folding, NULs and line lengths; and so must the
// duplicate test, the first line equal to a text when case is ignored.
TEST(SearchLines, SameAsMatchingEveryLineOnItsOwn) {
    LowerCaseMap lower = asciiLower();
    lower[u'\u212A'] = u'k'; // KELVIN SIGN folds like K
    lower[u'\u0130'] = u'i';
    lower[u'\u0100'] = u'\u0101'; // a pair one bit apart, but not the ASCII case bit
    lower[u'\u00DF'] = u'b';      // b then has four forms, too many for the quick test
    lower[u'\u1E9E'] = u'b';
    // With Chinese, a character whose second byte is a or K in the double-byte code page, and
    // bytes that are no UTF-8 alone but may make a character with their neighbours.
    const std::u16string textChars =
        u"aAkK\u212AbB\u00DF\u1E9E.x\0iI\u0130\u0100\u0101\u5E7F\u544A\u4E61\u4E4B"
        u"\xDCE5\xDCB9\xDCBF"s;
    const std::u16string keywordChars = u"akKbx.i\u0100\u5E7F\u544A?*";
    std::mt19937 rng(7);
    const auto pick = [&](const std::u16string& from, std::size_t length) {
        std::u16string s;
        for (std::size_t i = 0; i < length; ++i)
            s += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::u16string> texts;
        for (int i = 0; i < 60; ++i) {
            const bool longLine = std::uniform_int_distribution<int>(0, 5)(rng) == 0;
            texts.push_back(pick(textChars, std::uniform_int_distribution<std::size_t>(
                                                0, longLine ? 300 : 12)(rng)));
        }
        // Added lines, and the file's own bytes with a few lines left out.
        std::vector<HostsLines> kinds;
        kinds.emplace_back();
        for (const std::u16string& text : texts)
            kinds.back().append(text);
        kinds.push_back(asFile(texts, TextEncoding::Ansi));
        kinds.push_back(asFile(texts, TextEncoding::Utf8));
        kinds.push_back(asFile(texts, TextEncoding::Utf16LE));
        kinds.push_back(asFile(texts, TextEncoding::Utf16BE));
        kinds.push_back(asFile(texts, TextEncoding::Ansi, kDoubleBytes));
        const std::vector<std::size_t> leftOut = {static_cast<std::size_t>(round % 60), 59};
        for (std::size_t k = 1; k < kinds.size(); ++k)
            kinds[k].removeSorted(round % 2 == 0 ? leftOut : std::vector<std::size_t>{});
        for (int k = 0; k < 20; ++k) {
            const std::u16string keyword =
                pick(keywordChars, std::uniform_int_distribution<std::size_t>(1, 5)(rng));
            std::u16string pattern, lowered;
            lowerInto(u"*" + keyword + u"*", lower, pattern);
            for (const HostsLines& lines : kinds) {
                std::vector<std::size_t> expected;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    lowerInto(lines.line(i), lower, lowered);
                    if (IsWildcardMatch(lowered, pattern))
                        expected.push_back(i);
                }
                std::string shown;
                encodeUtf8(keyword, shown);
                ASSERT_EQ(searchLines(lines, keyword, lower).toVector(), expected)
                    << "round " << round << " keyword " << shown << " encoding "
                    << static_cast<int>(lines.encoding());
            }
        }
        // A line of the file in other forms of its letters (K, k, the Kelvin sign), and text that
        // is most often in no line.
        std::u16string same = texts[static_cast<std::size_t>(round) % texts.size()];
        for (char16_t& c : same)
            if (lower[c] == u'k')
                c = u"kK\u212A"[std::uniform_int_distribution<int>(0, 2)(rng)];
            else if (c == u'a')
                c = u'A';
        for (const std::u16string& text : {same, pick(textChars, 3), pick(textChars, 1)}) {
            for (const HostsLines& lines : kinds) {
                std::optional<std::size_t> expected;
                for (std::size_t i = 0; i < lines.size() && !expected; ++i)
                    if (equalIgnoringCase(lines.line(i), text, lower))
                        expected = i;
                ASSERT_EQ(findLineIgnoringCase(lines, text, lower), expected)
                    << "round " << round << " encoding " << static_cast<int>(lines.encoding());
            }
        }
    }
}

} // namespace

namespace {

// A big file is searched in parts side by side; matches on either side of each cut, in the
// first and the last line, and in empty-line runs must all come back once and in order.
TEST(SearchLines, ABigFileSearchedInPartsFindsEveryLineOnce) {
    LowerCaseMap lower = asciiLower();
    HostsLines lines;
    std::vector<std::size_t> expected, nonEmpty;
    const std::size_t count = 300'000; // about 8 million characters: in parts on two cores or more
    for (std::size_t i = 0; i < count; ++i) {
        const bool hit = i % 997 == 0 || i % 100'000 < 3 || i % 100'000 > 99'996 || i + 1 == count;
        if (i % 50 == 7) {
            lines.append(u"");
            continue;
        }
        lines.append(hit ? u"0.0.0.0 Tracker.example.com   " : u"0.0.0.0 trace.example.org   ");
        nonEmpty.push_back(i);
        if (hit)
            expected.push_back(i);
    }
    EXPECT_EQ(searchLines(lines, u"tracker", lower).toVector(), expected);
    EXPECT_EQ(searchLines(lines, u"t?acker", lower).toVector(),
              expected); // through the line-by-line test
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        texts.push_back(lines.line(i));
    for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Utf16LE}) {
        const HostsLines file = asFile(texts, encoding);
        EXPECT_EQ(searchLines(file, u"tracker", lower).toVector(), expected);
        EXPECT_EQ(searchLines(file, u"t?acker", lower).toVector(), expected);
    }
    // Every line but the empty ones, in order across the parts.
    EXPECT_EQ(searchLines(lines, u"*", lower).toVector(), nonEmpty);
}

} // namespace

#ifdef __linux__
namespace {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A line of tens of megabytes is searched in copies each search thread makes; the threads give
// them back, or every thread that ever took that line would keep one (a gigabyte and more).
TEST(SearchLines, SearchesOfAGiantLineKeepNoCopiesOfIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps what is freed, to catch a use after it";
#endif
    const std::size_t lineBytes = std::size_t{20} << 20;
    for (const TextEncoding encoding : {TextEncoding::Ansi, TextEncoding::Utf16LE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const HostsLines lines =
            asFile({u"127.0.0.1 localhost", u"# " + std::u16string(lineBytes, u'x')}, encoding);
        const LowerCaseMap lower = asciiLower();
        searchLines(lines, u"x?x", lower); // every thread ready
        const std::size_t before = residentBytes();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(searchLines(lines, i % 2 ? u"x?x" : u"*", lower).size(), i % 2 ? 1u : 2u);
        const std::size_t after = residentBytes();
        EXPECT_LT(after, before + 2 * lineBytes) << (after - before) / (1 << 20) << " MiB kept";
    }
}

} // namespace
#endif
