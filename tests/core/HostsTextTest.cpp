#include "HostsText.h"
#include "DoubleByteCodePage.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

// UTF-8 takes the place of the system's code page, so the expected bytes are the same on every
// machine.
const AnsiCodePage kUtf8Ansi{decodeUtf8, encodeUtf8};

// Goes through size() and line(), so comparing the result checks the number of lines as well as
// their text.
std::vector<std::u16string> toVector(const HostsLines& lines) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines.line(i));
    return out;
}

// Appended lines come from no file and have no break of their own, so the break given to
// encodeHostsText is the one written after them.
HostsLines fromVector(const std::vector<std::u16string>& v,
                      TextEncoding encoding = TextEncoding::Ansi, AnsiCodePage ansi = kUtf8Ansi) {
    HostsLines lines(ansi, encoding);
    for (const auto& l : v)
        lines.append(l);
    return lines;
}

constexpr auto kCrLf = LineBreak::CrLf;
constexpr auto kLf = LineBreak::Lf;
constexpr auto kCr = LineBreak::Cr;
// Expected when the bytes hold no break at all, as in an empty file or a single unended line.
constexpr std::optional<LineBreak> kNoBreak;

struct DecodeCase {
    // GoogleTest makes it part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string bytes;
    // Ansi is the answer for bytes without a mark, even when they are valid UTF-8.
    TextEncoding encoding;
    // The commonest break in the bytes. In "a\nb\r\n" LF and CR LF occur once each, and CR LF is
    // expected.
    std::optional<LineBreak> lineBreak;
    std::vector<std::u16string> lines;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, BytesGiveLines) {
    const auto& c = GetParam();
    const DecodedHosts decoded = decodeHostsText(c.bytes, kUtf8Ansi);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.lineBreak, c.lineBreak);
    EXPECT_EQ(toVector(decoded.lines), c.lines);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    LineBreaksAndMarks, DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", TextEncoding::Ansi, kNoBreak, {}},
        DecodeCase{"OneLineNoBreak", "a", TextEncoding::Ansi, kNoBreak, {u"a"}},
        DecodeCase{"CrLfNoFinalBreak", "a\r\nb", TextEncoding::Ansi, kCrLf, {u"a", u"b"}},
        DecodeCase{"FinalBreakAddsNoLine", "a\r\nb\r\n", TextEncoding::Ansi, kCrLf, {u"a", u"b"}},
        DecodeCase{"LfOnly", "a\nb\n", TextEncoding::Ansi, kLf, {u"a", u"b"}},
        DecodeCase{"CrOnly", "a\rb\r", TextEncoding::Ansi, kCr, {u"a", u"b"}},
        DecodeCase{"MostlyLf", "a\nb\r\nc\n", TextEncoding::Ansi, kLf, {u"a", u"b", u"c"}},
        DecodeCase{"AsManyCrLfAsLf", "a\nb\r\n", TextEncoding::Ansi, kCrLf, {u"a", u"b"}},
        DecodeCase{"LfCrCountsTwice", "a\n\rb", TextEncoding::Ansi, kLf, {u"a", u"", u"b"}},
        DecodeCase{"BlankLinesStay", "\r\n\r\n", TextEncoding::Ansi, kCrLf, {u"", u""}},
        DecodeCase{"LoneBreak", "\n", TextEncoding::Ansi, kLf, {u""}},
        DecodeCase{"CrCrLf", "a\r\r\nb", TextEncoding::Ansi, kCrLf, {u"a", u"", u"b"}},
        DecodeCase{
            "LongLinesAcrossBlocks",
            std::string(40, 'x') + "\n" + std::string(17, 'y') + "\n\n" + std::string(16, 'z'),
            TextEncoding::Ansi,
            kLf,
            {std::u16string(40, u'x'), std::u16string(17, u'y'), u"", std::u16string(16, u'z')}},
        DecodeCase{"CommentsAndSpacesKept",
                   "# c \r\n  127.0.0.1  x  ",
                   TextEncoding::Ansi,
                   kCrLf,
                   {u"# c ", u"  127.0.0.1  x  "}},
        DecodeCase{"AnsiIsUtf8Here", "\xE4\xB8\xAD\n", TextEncoding::Ansi, kLf, {u"\u4E2D"}},
        DecodeCase{"NulDoesNotEndTheFile", "a\0b\nc"s, TextEncoding::Ansi, kLf, {u"a\0b"s, u"c"}},
        DecodeCase{"Utf8Mark", "\xEF\xBB\xBFx\r\ny", TextEncoding::Utf8, kCrLf, {u"x", u"y"}},
        DecodeCase{"Utf8MarkAlone", "\xEF\xBB\xBF", TextEncoding::Utf8, kNoBreak, {}},
        DecodeCase{"Utf8NonBmp",
                   "\xEF\xBB\xBF\xF0\x9F\x98\x80",
                   TextEncoding::Utf8,
                   kNoBreak,
                   {u"\U0001F600"}},
        DecodeCase{"Utf8AtEachSequenceLengthsBounds",
                   "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   TextEncoding::Ansi,
                   kNoBreak,
                   {u"\x7F\x80\u07FF\u0800\uFFFF\U00010000\U0010FFFF"}},
        DecodeCase{"Utf16LE",
                   "\xFF\xFE"
                   "a\0\r\0\n\0b\0"s,
                   TextEncoding::Utf16LE,
                   kCrLf,
                   {u"a", u"b"}},
        DecodeCase{"Utf16LELf",
                   "\xFF\xFE"
                   "a\0\n\0b\0\n\0"s,
                   TextEncoding::Utf16LE,
                   kLf,
                   {u"a", u"b"}},
        DecodeCase{"Utf16BE",
                   "\xFE\xFF"
                   "\0a\0\n\0\r\0b"s,
                   TextEncoding::Utf16BE,
                   kLf,
                   {u"a", u"", u"b"}},
        DecodeCase{"Utf16LoneSurrogateKept",
                   "\xFF\xFE\x00\xD8x\0"s,
                   TextEncoding::Utf16LE,
                   kNoBreak,
                   {u"\xD800x"}},
        DecodeCase{"Utf16MarkAlone", "\xFF\xFE", TextEncoding::Utf16LE, kNoBreak, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that are not valid in the file's encoding each become one escape unit, never a refusal,
// and are written back as they were.
TEST(DecodeEscapes, EveryByteThatIsNotTextBecomesItsOwnUnit) {
    const struct {
        std::string bytes;
        std::u16string line;
    } cases[] = {
        {"# \xD6\xD0\xCE\xC4", u"# \xDCD6\xDCD0\xDCCE\xDCC4"}, // GBK, not UTF-8
        {"caf\xE9 x", u"caf\xDCE9 x"},                         // Latin-1
        {"\xFF\xFF", u"\xDCFF\xDCFF"},                         // no mark, not UTF-8
        {"abc\xC3", u"abc\xDCC3"},                             // cut off by the end
        {"\xE4\xB8", u"\xDCE4\xDCB8"},                         // cut off after two bytes
        {"\xE4\x41\xB8\xAD", u"\xDCE4"
                             u"A\xDCB8\xDCAD"},            // broken in the middle
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                     // overlong
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},           // an encoded surrogate
        {"\xED\xB3\x96", u"\xDCED\xDCB3\xDC96"},           // ... even the escape's own form
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // beyond U+10FFFF
        {"\xEF\xBB\xBF\x80\xE4\xB8\xAD", u"\xDC80\u4E2D"}, // after a UTF-8 mark
        // A whole block of the bytes the ASCII test looks at at once, none of them ASCII.
        {std::string(64, '\x80'), std::u16string(64, u'\xDC80')},
    };
    for (const auto& c : cases) {
        const DecodedHosts decoded = decodeHostsText(c.bytes + "\n", kUtf8Ansi);
        EXPECT_EQ(toVector(decoded.lines), std::vector<std::u16string>{c.line}) << c.bytes;
        EXPECT_EQ(encodeHostsText(decoded.lines, kLf), c.bytes + "\n");
    }
    // Where the bytes given end inside a sequence, its rest in memory after them is not theirs.
    const std::string whole = "\xE4\xB8\xAD";
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        std::u16string text;
        decodeUtf8(std::string_view(whole).substr(0, cut), text);
        EXPECT_EQ(text, std::u16string(u"\xDCE4\xDCB8").substr(0, cut));
    }
}

// Three bytes follow the mark: one whole unit and half of another. There is no escape for half a
// unit, so the file is refused.
TEST(DecodeRefuses, Utf16WithAnOddByteCount) {
    EXPECT_THROW(decodeHostsText("\xFF\xFE"
                                 "a\0b"s,
                                 kUtf8Ansi),
                 HostsFormatError);
}

// The lines are appended, not read from a file, so lineBreak applies to every one of them.
struct EncodeCase {
    const char* name;
    std::vector<std::u16string> lines;
    // Decides the mark as well as the form of the text: Ansi writes none, the others write theirs
    // even with no lines.
    TextEncoding encoding;
    LineBreak lineBreak;
    std::string bytes;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, LinesGiveBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(encodeHostsText(fromVector(c.lines, c.encoding), c.lineBreak), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    MarksAndCrLf, EncodeTest,
    ::testing::Values(
        EncodeCase{"EmptyAnsiIsZeroBytes", {}, TextEncoding::Ansi, kCrLf, ""},
        EncodeCase{"EmptyUtf8IsMarkAlone", {}, TextEncoding::Utf8, kLf, "\xEF\xBB\xBF"},
        EncodeCase{"EmptyUtf16IsMarkAlone", {}, TextEncoding::Utf16BE, kCrLf, "\xFE\xFF"},
        EncodeCase{
            "CrLfAfterEveryLine", {u"a", u"", u"b"}, TextEncoding::Ansi, kCrLf, "a\r\n\r\nb\r\n"},
        EncodeCase{"LfAfterEveryLine", {u"a", u"", u"b"}, TextEncoding::Ansi, kLf, "a\n\nb\n"},
        EncodeCase{"Utf8MarkWritten",
                   {u"\u4E2D"},
                   TextEncoding::Utf8,
                   kCrLf,
                   "\xEF\xBB\xBF\xE4\xB8\xAD\r\n"},
        EncodeCase{"Utf8MarkLf",
                   {u"\u4E2D", u"a"},
                   TextEncoding::Utf8,
                   kLf,
                   "\xEF\xBB\xBF\xE4\xB8\xAD\na\n"},
        EncodeCase{"Utf8AtEachSequenceLengthsBounds",
                   {u"\x7F\x80\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
                   TextEncoding::Utf8,
                   kLf,
                   "\xEF\xBB\xBF\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4"
                   "\x8F\xBF\xBF\n"},
        EncodeCase{"EscapedBytesWrittenBack",
                   {u"a\xDCD6\xDCD0", u"\xDC80"},
                   TextEncoding::Ansi,
                   kLf,
                   "a\xD6\xD0\n\x80\n"},
        EncodeCase{"Utf16LE",
                   {u"a"},
                   TextEncoding::Utf16LE,
                   kCrLf,
                   "\xFF\xFE"
                   "a\0\r\0\n\0"s},
        EncodeCase{"Utf16LELf",
                   {u"a", u"b"},
                   TextEncoding::Utf16LE,
                   kLf,
                   "\xFF\xFE"
                   "a\0\n\0b\0\n\0"s},
        EncodeCase{"Utf16BE",
                   {u"a"},
                   TextEncoding::Utf16BE,
                   kCrLf,
                   "\xFE\xFF"
                   "\0a\0\r\0\n"s},
        EncodeCase{"Utf16KeepsLoneSurrogates",
                   {u"\xDCD6"},
                   TextEncoding::Utf16LE,
                   kLf,
                   "\xFF\xFE\xD6\xDC\n\0"s},
        EncodeCase{"NulInsideALineKept", {u"a\0b"s}, TextEncoding::Ansi, kCrLf, "a\0b\r\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, RefusesALineTheEncodingCannotHold) {
    // Lone surrogates that no byte was read as.
    for (const char16_t* bad :
         {u"\xD800", u"\xDC7F", u"a\xDBFF", u"\xD800x", u"\xDBFF\xD800", u"\xDC10\xDC20"})
        for (const auto encoding : {TextEncoding::Ansi, TextEncoding::Utf8})
            EXPECT_THROW(encodeHostsText(fromVector({u"ok", bad}, encoding), kCrLf),
                         HostsFormatError);
}

// Unedited, every file comes back byte for byte, whatever its breaks: each line keeps its own.
TEST(RoundTrip, EveryFileComesBackByteForByte) {
    // Covers each kind of break, files that mix them, a last line without a break, escaped bytes
    // and all three marks. The UTF-16 BE file ends in a lone CR after a CR LF, which is an empty
    // line with a break of its own.
    const std::vector<std::string> files = {
        "# hosts\r\n127.0.0.1 localhost\r\n\r\n0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example\r\n",
        "# hosts\n127.0.0.1 localhost\n\n0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example\n",
        "# \xD6\xD0\xCE\xC4 GBK\n0.0.0.0 caf\xE9.example\n",
        "a\rb\nc\n\rd",
        "a\r\nb\nc\r\r\n",
        "no break at the end",
        "\xEF\xBB\xBF"
        "0.0.0.0 a\n# \xD6\xD0\r\n",
        "\xFF\xFE"
        "a\0\r\0\n\0\x2D\x4E\n\0b\0"s,
        "\xFE\xFF"
        "\0a\0\r\0\n\0\r"s,
    };
    for (const auto& bytes : files) {
        const DecodedHosts decoded = decodeHostsText(bytes, kUtf8Ansi);
        // The break passed in must make no difference, since every line here came from the file.
        // It must not be added to an unended last line either.
        for (const auto lineBreak : {kCrLf, kLf, kCr})
            EXPECT_EQ(encodeHostsText(decoded.lines, lineBreak), bytes);
    }
}

// A narrow code page other than UTF-8 (Latin-1 here: every byte is a character).
void latin1Decode(std::string_view bytes, std::u16string& out) {
    // The step through unsigned char matters where char is signed: E9 would otherwise widen to
    // U+FFE9 instead of U+00E9.
    for (char c : bytes)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
}
// Returns false at the first character above U+00FF; what came before it is already in out. In the
// test below such a line ends in a HostsFormatError.
bool latin1Encode(std::u16string_view text, std::string& out) {
    for (char16_t c : text) {
        if (c > 0xFF)
            return false;
        out += static_cast<char>(c);
    }
    return true;
}
// Leaves the third member out, so that the tests also take the way for a code page that makes no
// promise about ASCII.
AnsiCodePage latin1() {
    return {latin1Decode, latin1Encode};
}
// The same, declared to keep ASCII as itself: decoded a line at a time, ASCII written directly.
AnsiCodePage latin1KeepingAscii() {
    return {latin1Decode, latin1Encode, true};
}

// A line another tool appended in another encoding may begin with a mark's bytes. Once every
// line before it is left out, the file would begin with them and be read in that encoding (a
// UTF-16 file of odd length not at all): an empty line first keeps it read as it was. A UTF-8
// mark before UTF-8 text reads as the same text, and stays as it is.
TEST(LeftOut, AFirstLineWithAMarksBytesLeavesTheFileReadAsItWas) {
    const struct {
        const char* what;
        std::string rest; // after the line left out
        AnsiCodePage ansi;
        std::string saved;
    } cases[] = {
        {"UTF-16 LE's",
         "\xFF\xFE"
         "127.0.0.1 y\n",
         kUtf8Ansi,
         "\n\xFF\xFE"
         "127.0.0.1 y\n"},
        {"UTF-16 BE's",
         "\xFE\xFF"
         "127.0.0.1 yy\n",
         kUtf8Ansi,
         "\n\xFE\xFF"
         "127.0.0.1 yy\n"},
        {"UTF-8's, in a file of another code page", "\xEF\xBB\xBF# caf\xE9\n", latin1(),
         "\n\xEF\xBB\xBF# caf\xE9\n"},
        {"UTF-8's, in a UTF-8 file", "\xEF\xBB\xBF# \xE4\xB8\xAD\n", kUtf8Ansi,
         "\xEF\xBB\xBF# \xE4\xB8\xAD\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedHosts decoded = decodeHostsText("127.0.0.1 x.example\n" + c.rest, c.ansi);
        ASSERT_EQ(decoded.encoding, TextEncoding::Ansi);
        const std::u16string kept = decoded.lines.line(1);
        decoded.lines.removeRuns({{0, 1}});
        const std::string saved = encodeHostsText(decoded.lines, kLf);
        EXPECT_EQ(saved, c.saved);

        const DecodedHosts again = decodeHostsText(saved, c.ansi);
        if (saved != c.rest) {
            EXPECT_EQ(again.encoding, TextEncoding::Ansi);
            EXPECT_EQ(toVector(again.lines), (std::vector<std::u16string>{u"", kept}));
        } else { // the mark's character aside, the same text, and the same bytes saved again
            EXPECT_EQ(toVector(again.lines), (std::vector<std::u16string>{kept.substr(1)}));
            EXPECT_EQ(encodeHostsText(again.lines, kLf), saved);
        }
    }
    // The same for a line added once every line of the file is left out.
    DecodedHosts decoded = decodeHostsText("127.0.0.1 x.example\n", latin1());
    decoded.lines.removeRuns({{0, 1}});
    decoded.lines.append(u"\u00FF\u00FE# y");
    const std::string saved = encodeHostsText(decoded.lines, kLf);
    EXPECT_EQ(saved, "\n\xFF\xFE# y\n");
    EXPECT_EQ(decodeHostsText(saved, latin1()).encoding, TextEncoding::Ansi);
}

// A lone CR, and an empty line after the lines left out between them: the two would read as one
// CR LF, and the empty line be lost; its break goes out as CR LF instead. An empty line after
// that one follows a CR LF, and keeps its own break.
TEST(LeftOut, AnEmptyLineAfterALoneCrStaysALine) {
    const struct {
        const char* what;
        std::string bytes;
        std::string saved;
        std::vector<std::u16string> left;
    } cases[] = {
        {"UTF-8", "a\rx\n\nb\n", "a\r\r\nb\n", {u"a", u"", u"b"}},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\r\0x\0\n\0\n\0b\0\n\0"s,
         "\xFF\xFE"
         "a\0\r\0\r\0\n\0b\0\n\0"s,
         {u"a", u"", u"b"}},
        {"two empty lines", "a\rx\n\n\nb\n", "a\r\r\n\nb\n", {u"a", u"", u"", u"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedHosts decoded = decodeHostsText(c.bytes, kUtf8Ansi);
        ASSERT_EQ(decoded.lines.line(1), u"x");
        decoded.lines.removeRuns({{1, 2}});
        const std::string saved = encodeHostsText(decoded.lines, kLf);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(toVector(decodeHostsText(saved, kUtf8Ansi).lines), c.left);
    }
}

// A file without a mark that is UTF-8 with text beyond ASCII, where the system's code page is
// another (Latin-1 here, GBK on a Chinese Windows), is read and added to as UTF-8; one in the
// code page, or ASCII alone, or UTF-8 but for one byte, stays in the code page. In a double-byte
// code page, whose text often reads as UTF-8 of two-byte sequences, only a sequence of three or
// four bytes makes it UTF-8.
TEST(OtherCodePage, AFileInUtf8WithoutAMarkIsReadAndAddedToAsUtf8) {
    const struct {
        const char* name;
        AnsiCodePage ansi;
        std::string bytes;
        std::u16string first; // the first line as read
        std::u16string added;
        std::string addedBytes;
    } cases[] = {
        {"UTF-8", latin1(), "# \xE5\xB1\x8F\xE8\x94\xBD caf\xC3\xA9\n", u"# \u5C4F\u853D caf\u00E9",
         u"\u00E0", "\xC3\xA0"},
        {"UTF-8 after a megabyte of ASCII", latin1(),
         std::string(1 << 20, 'a') + "\n# caf\xC3\xA9\n", std::u16string(1 << 20, u'a'), u"\u00E0",
         "\xC3\xA0"},
        {"the code page", latin1(), "# caf\xE9\n", u"# caf\u00E9", u"\u00E0", "\xE0"},
        {"ASCII alone", latin1(), "# cafe\n", u"# cafe", u"\u00E0", "\xE0"},
        {"UTF-8 but for one byte", latin1(), "# caf\xC3\xA9 \xE9\n", u"# caf\u00C3\u00A9 \u00E9",
         u"\u00E0", "\xE0"},
        {"UTF-8 but for a byte 0x80 (Windows-1252's euro sign)", latin1(), "# caf\xC3\xA9 5\x80\n",
         u"# caf\u00C3\u00A9 5\x80", u"\u00E0", "\xE0"},
        {"UTF-8 cut off at the end", latin1(), "# caf\xC3\xA9\n\xE5\xB1", u"# caf\u00C3\u00A9",
         u"\u00E0", "\xE0"},
        {"Chinese in UTF-8, in a double-byte code page", velmora::test::kDoubleBytes,
         "# \xE5\xB1\x8F\xE8\x94\xBD\n", u"# \u5C4F\u853D", u"\u00E0", "\xC3\xA0"},
        {"a sequence of three bytes before shorter ones, in a double-byte code page",
         velmora::test::kDoubleBytes, "# \xE5\xB1\x8F caf\xC3\xA9\n", u"# \u5C4F caf\u00E9",
         u"\u00E0", "\xC3\xA0"},
        {"the double-byte code page, read as UTF-8 of two-byte sequences too",
         velmora::test::kDoubleBytes, "# \xD1\xA7\xCF\xB0\n", u"# \u9EA7\u9CB0", u"\u4F41",
         "\x82\x41"},
        {"UTF-8 of two-byte sequences only, in a double-byte code page",
         velmora::test::kDoubleBytes, "# caf\xC3\xA9\n", u"# caf\u90A9", u"\u4F41", "\x82\x41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedHosts decoded = decodeHostsText(c.bytes, c.ansi);
        EXPECT_EQ(decoded.encoding, TextEncoding::Ansi);
        ASSERT_GE(decoded.lines.size(), 1u);
        EXPECT_EQ(toVector(decoded.lines)[0], c.first);
        decoded.lines.append(c.added);
        const std::string saved = encodeHostsText(decoded.lines, kLf);
        EXPECT_TRUE(saved.starts_with(c.bytes)) << "every byte read goes back as it was";
        EXPECT_TRUE(saved.ends_with(c.addedBytes + "\n"));
    }
}

// The code page is handed over as a temporary: the lines must keep their own copy
// (AddressSanitizer reports a use after scope otherwise).
TEST(OtherCodePage, TheLinesOutliveTheCodePageTheyWereGiven) {
    const std::string bytes = "caf\xE9\n\xB5s\n";
    // Only the flag of this copy is used. Passing the copy itself would keep the code page alive
    // through the whole body, and the test would prove nothing.
    for (const auto ansi : {latin1(), latin1KeepingAscii()}) {
        DecodedHosts decoded =
            decodeHostsText(bytes, ansi.asciiIsItself ? latin1KeepingAscii() : latin1());
        EXPECT_EQ(decoded.encoding, TextEncoding::Ansi);
        EXPECT_EQ(decoded.lineBreak, kLf);
        EXPECT_EQ(toVector(decoded.lines), (std::vector<std::u16string>{u"caf\u00E9", u"\u00B5s"}));
        // The added line has to be encoded after the temporary is gone: U+00E0 must come out as
        // the byte E0.
        decoded.lines.append(u"\u00E0");
        EXPECT_EQ(encodeHostsText(decoded.lines, kLf), bytes + "\xE0\n");
        // U+4E2D is above U+00FF, so latin1Encode returns false for it.
        EXPECT_THROW(encodeHostsText(fromVector({u"\u4E2D"}, TextEncoding::Ansi, latin1()), kLf),
                     HostsFormatError);
    }
}

} // namespace

namespace {

// However the lines are cut into pieces, and whatever was left out between them, a piece holds
// each line's own text, as a line alone decodes to.
TEST(DecodeLines, AnyPieceHoldsEachLinesOwnText) {
    struct Case {
        const char* name;
        std::string bytes;
        AnsiCodePage ansi;
    };
    // The texts mix the kinds of break and end without one, and together they cover one, two,
    // three and four byte characters, escape units, both UTF-16 orders, and code pages with and
    // without the ASCII promise.
    const std::vector<Case> cases = {
        {"ASCII", "a\r\nbb\n\nccc\rd", kUtf8Ansi},
        {"UTF-8 beyond ASCII", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87\r\n\xF0\x9F\x98\x80x\n\xE4\nz",
         kUtf8Ansi},
        {"escaped bytes", "\xE4\r\n\xD6\xD0\nab\xE4\xB8\r\xC3", kUtf8Ansi},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\r\0\n\0\x2D\x4E\n\0\r\0b\0"s,
         kUtf8Ansi},
        {"UTF-16 BE",
         "\xFE\xFF"
         "\0a\0\r\0\n\x4E\x2D\0\n\0\r\0b"s,
         kUtf8Ansi},
        {"code page, line by line", "caf\xE9\r\n\xB5s\n\nlast \xFF", latin1()},
        {"code page keeping ASCII", "caf\xE9\r\n\xB5s\n\nlast \xFF", latin1KeepingAscii()},
        {"NUL", "a\0b\nc\0"s, kUtf8Ansi},
    };
    for (const auto& c : cases)
        for (std::size_t leftOut = 0; leftOut <= 4; ++leftOut) {
            // Decoded anew for each line left out, because the removal below changes the list.
            HostsLines lines = decodeHostsText(c.bytes, c.ansi).lines;
            // With two added lines behind the file's own, a piece can run from one kind into the
            // other.
            lines.append(u"added \u4E2D");
            lines.append(u"");
            // The NUL case has two lines of its own and two added, so with leftOut at 4 nothing is
            // removed and the untouched list is tested as well.
            if (leftOut < lines.size())
                lines.removeSorted({leftOut});
            // Limits this small fall below the length of many lines, and a piece must then still
            // take a whole line.
            for (std::size_t maxUnits = 1; maxUnits <= 8; ++maxUnits) {
                std::vector<std::u16string> pieces;
                // Shared by all calls of one pass, so text or counts left from an earlier piece
                // would show up in a later one.
                DecodedLines piece;
                for (std::size_t at = 0; at < lines.size();) {
                    // Returns the index after the last line put into the piece, which is where the
                    // next call starts.
                    const std::size_t next = lines.decodeLines(at, lines.size(), maxUnits, piece);
                    // Asserted, not just expected: with no progress this loop would never end.
                    ASSERT_GT(next, at);
                    ASSERT_EQ(piece.first, at);
                    ASSERT_EQ(piece.count(), next - at);
                    for (std::size_t k = 0; k < piece.count(); ++k)
                        pieces.emplace_back(piece.line(k));
                    at = next;
                }
                EXPECT_EQ(pieces, toVector(lines))
                    << c.name << ", line " << leftOut << " left out, pieces of " << maxUnits;
            }
        }
}

// Pieces of any size, of the file's own bytes and of added lines, join to the file with the edit:
// the mark, the kept lines as read (a deleted one left out), the break a last line without one
// owes once a line follows it, and the added line.
TEST(EncodePiecewise, PiecesOfAnySizeJoinToTheFileWithTheEdit) {
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
        HostsLines lines = decodeHostsText(mark + "a\r\nbb\nccc", kUtf8Ansi).lines;
        lines.removeSorted({1});
        lines.append(u"dd");
        for (std::size_t pieceBytes = 1; pieceBytes <= 12; ++pieceBytes) {
            HostsWriter writer(lines, LineBreak::Lf);
            std::string joined;
            for (std::string_view piece; writer.next(piece, pieceBytes);) {
                ASSERT_FALSE(piece.empty());
                joined += piece;
            }
            EXPECT_EQ(joined, mark + "a\r\nccc\ndd\n") << pieceBytes;
        }
    }
}

// After runs of lines are left out, one removal after another, pieces of any size join to the
// lines left, each as it was read, and a piece holds more than one line only where they fit: the
// writer takes the lines between two left-out runs at once, so a run it missed would come back.
TEST(EncodePiecewise, AfterAnyRemovalsPiecesJoinToTheLinesLeft) {
    std::mt19937 rng(7);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> left;
        std::string bytes;
        for (std::size_t i = 0, n = 1 + pick(60); i < n; ++i) {
            left.push_back("0.0.0.0 h" + std::to_string(i) + std::string(pick(5), 'x') +
                           (pick(2) == 0 ? "\r\n" : "\n"));
            bytes += left.back();
        }
        HostsLines lines = decodeHostsText(bytes, kUtf8Ansi).lines;
        ASSERT_EQ(lines.size(), left.size());
        for (int removal = 0; !left.empty(); ++removal) {
            std::vector<LineRun> runs; // ascending and apart
            for (std::size_t at = pick(3); at < left.size(); at += 1 + pick(8)) {
                runs.push_back({at, std::min(left.size(), at + 1 + pick(4))});
                at = runs.back().end;
            }
            for (auto run = runs.rbegin(); run != runs.rend(); ++run)
                left.erase(left.begin() + static_cast<std::ptrdiff_t>(run->first),
                           left.begin() + static_cast<std::ptrdiff_t>(run->end));
            lines.removeRuns(runs);
            std::string expected;
            for (const std::string& line : left)
                expected += line;
            for (const std::size_t pieceBytes :
                 {std::size_t{1}, std::size_t{9}, std::size_t{40}, std::size_t{1} << 20}) {
                HostsWriter writer(lines, LineBreak::Lf);
                std::string joined;
                for (std::string_view piece; writer.next(piece, pieceBytes);) {
                    EXPECT_TRUE(piece.size() <= pieceBytes ||
                                std::count(piece.begin(), piece.end(), '\n') == 1)
                        << piece;
                    joined += piece;
                }
                ASSERT_EQ(joined, expected)
                    << "round " << round << ", removal " << removal << ", pieces of " << pieceBytes;
            }
        }
    }
}

// Many small pieces of added lines join to the mark, every added line's bytes and its break.
TEST(EncodePiecewise, SmallPiecesJoinToEveryAddedLinesBytes) {
    struct Case {
        const char* name;
        AnsiCodePage ansi;
        TextEncoding encoding;
        std::u16string other; // the line's characters beyond ASCII, the code page can hold
        bool (*lineBytes)(std::u16string_view, std::string&);
        std::string_view mark;
    };
    const auto utf16BE = [](std::u16string_view text, std::string& out) {
        for (const char16_t c : text) {
            out += static_cast<char>(c >> 8);
            out += static_cast<char>(c & 0xFF);
        }
        return true;
    };
    const std::vector<Case> cases = {
        {"UTF-8 as the code page", kUtf8Ansi, TextEncoding::Ansi, u"\u4E2D\xDCD6", encodeUtf8, ""},
        {"UTF-8 with a mark", kUtf8Ansi, TextEncoding::Utf8, u"\u4E2D", encodeUtf8, "\xEF\xBB\xBF"},
        {"UTF-16 BE", kUtf8Ansi, TextEncoding::Utf16BE, u"\u4E2D", utf16BE, "\xFE\xFF"},
        {"code page, line by line", latin1(), TextEncoding::Ansi, u"\xE9", latin1Encode, ""},
        {"code page keeping ASCII", latin1KeepingAscii(), TextEncoding::Ansi, u"\xE9\xB5",
         latin1Encode, ""},
    };
    for (const auto& c : cases)
        for (const auto lineBreak : {kCrLf, kLf}) {
            HostsLines lines(c.ansi, c.encoding);
            std::string expected(c.mark);
            const std::u16string breakText = lineBreak == kCrLf ? u"\r\n" : u"\n";
            for (int i = 0; i < 1000; ++i) {
                // ASCII lines, and lines whose other characters start at the start, the middle
                // or the end
                std::u16string line = u"0.0.0.0 host" + std::u16string(i % 3 == 0 ? u"" : u"x");
                if (i % 4 != 0)
                    line.insert(static_cast<std::size_t>(i % 4 - 1) * line.size() / 2, c.other);
                lines.append(line);
                c.lineBytes(line + breakText, expected);
            }
            HostsWriter writer(lines, lineBreak);
            std::string joined;
            int pieces = 0;
            for (std::string_view piece; writer.next(piece, 100); ++pieces)
                joined += piece;
            EXPECT_EQ(joined, expected) << c.name;
            EXPECT_GT(pieces, 100) << c.name;
        }
}

} // namespace

namespace {

// A line longer than the index holds a length for (4 MiB) keeps its length elsewhere: its text,
// the lines around it and the file written back are as for any other line.
TEST(LongLines, LinesOfManyMegabytesKeepTheirText) {
    // That is 5,242,880 characters, over the 4 MiB limit in bytes as well as in units.
    const std::string longText(5 << 20, 'x');
    for (const bool wide : {false, true}) {
        std::string bytes = wide ? "\xFF\xFE" : "";
        // Two long lines in a row, one character apart in length, so that swapping their lengths
        // would show; the short lines on both sides show whether the neighbours stay right.
        for (const std::string& line :
             {std::string("a"), longText, longText + "y", std::string("b")})
            for (const char c : line + "\r\n")
                bytes += wide ? std::string{c, '\0'} : std::string{c};
        HostsLines lines = decodeHostsText(bytes, kUtf8Ansi).lines;
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines.line(0), u"a");
        EXPECT_EQ(lines.line(1), std::u16string(5 << 20, u'x'));
        EXPECT_EQ(lines.line(2), std::u16string(5 << 20, u'x') + u"y");
        EXPECT_EQ(lines.line(3), u"b");
        EXPECT_EQ(encodeHostsText(lines, kCrLf), bytes);
        // The second long line moves from index 2 to 1, and its separately kept length has to move
        // with it.
        lines.removeSorted({1});
        EXPECT_EQ(lines.line(1), std::u16string(5 << 20, u'x') + u"y");
        DecodedLines piece;
        // The limit of 1024 units is far below the line's length, yet the piece takes the line
        // whole and stops after it, at index 2.
        EXPECT_EQ(lines.decodeLines(1, 3, 1 << 10, piece), 2u);
        // One more than 5,242,880, for the y at the end.
        EXPECT_EQ(piece.line(0).size(), std::size_t{(5 << 20) + 1});
    }
}

// Lines of about the longest length the index holds itself (4 MiB less one byte), in bytes of
// the file: one less, just that, one more, as UTF-8 and as UTF-16.
TEST(LongLines, LinesAtTheLengthTheIndexHoldsKeepTheirText) {
    constexpr std::size_t kHeld = (std::size_t{1} << 22) - 1;
    const struct {
        bool wide;
        std::size_t units;
    } cases[] = {{false, kHeld - 1},
                 {false, kHeld},
                 {false, kHeld + 1},
                 {true, (kHeld - 1) / 2},
                 {true, (kHeld + 1) / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + (c.wide ? " units of UTF-16" : " bytes"));
        std::string bytes = c.wide ? "\xFF\xFE" : "";
        for (const std::string& line : {std::string(c.units, 'x'), std::string("b")})
            for (const char ch : line + "\n")
                bytes += c.wide ? std::string{ch, '\0'} : std::string{ch};
        HostsLines lines = decodeHostsText(bytes, kUtf8Ansi).lines;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines.line(0).size(), c.units);
        EXPECT_EQ(lines.line(1), u"b");
        EXPECT_TRUE(encodeHostsText(lines, kLf) == bytes);
    }
}

} // namespace
