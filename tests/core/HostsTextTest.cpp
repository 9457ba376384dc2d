#include "HostsText.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

const AnsiCodePage kUtf8Ansi{decodeUtf8, encodeUtf8};

std::vector<std::u16string> toVector(const HostsLines& lines) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines.line(i));
    return out;
}

HostsLines fromVector(const std::vector<std::u16string>& v) {
    HostsLines lines;
    for (const auto& l : v)
        lines.append(l);
    return lines;
}

constexpr auto kCrLf = LineBreak::CrLf;
constexpr auto kLf = LineBreak::Lf;
constexpr std::optional<LineBreak> kNoBreak;

struct DecodeCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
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
        DecodeCase{"CrOnly", "a\rb\r", TextEncoding::Ansi, kCrLf, {u"a", u"b"}},
        DecodeCase{"OneCrLfAmongLfs", "a\nb\r\nc\n", TextEncoding::Ansi, kCrLf, {u"a", u"b", u"c"}},
        DecodeCase{"LfCrCountsTwice", "a\n\rb", TextEncoding::Ansi, kCrLf, {u"a", u"", u"b"}},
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
                   kCrLf,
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
    };
    for (const auto& c : cases) {
        const DecodedHosts decoded = decodeHostsText(c.bytes + "\n", kUtf8Ansi);
        EXPECT_EQ(toVector(decoded.lines), std::vector<std::u16string>{c.line}) << c.bytes;
        EXPECT_EQ(encodeHostsText(decoded.lines, decoded.encoding, kLf, kUtf8Ansi), c.bytes + "\n");
    }
}

TEST(DecodeRefuses, Utf16WithAnOddByteCount) {
    EXPECT_THROW(decodeHostsText("\xFF\xFE"
                                 "a\0b"s,
                                 kUtf8Ansi),
                 HostsFormatError);
}

struct EncodeCase {
    const char* name;
    std::vector<std::u16string> lines;
    TextEncoding encoding;
    LineBreak lineBreak;
    std::string bytes;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, LinesGiveBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(encodeHostsText(fromVector(c.lines), c.encoding, c.lineBreak, kUtf8Ansi), c.bytes);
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
    for (const char16_t* bad : {u"\xD800", u"\xDC7F", u"a\xDBFF"})
        for (const auto encoding : {TextEncoding::Ansi, TextEncoding::Utf8})
            EXPECT_THROW(encodeHostsText(fromVector({u"ok", bad}), encoding, kCrLf, kUtf8Ansi),
                         HostsFormatError);
}

// A file written with the break it was read with comes back byte for byte.
TEST(RoundTrip, CrLfAndLfFilesKeepTheirBytesInEveryEncoding) {
    const std::vector<std::string> files = {
        "# hosts\r\n127.0.0.1 localhost\r\n\r\n0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example\r\n",
        "# hosts\n127.0.0.1 localhost\n\n0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example\n",
        "# \xD6\xD0\xCE\xC4 GBK\n0.0.0.0 caf\xE9.example\n",
        "# \xD6\xD0\xCE\xC4 GBK\r\n0.0.0.0 a\r\n",
        "\xEF\xBB\xBF"
        "0.0.0.0 a\r\n",
        "\xEF\xBB\xBF"
        "0.0.0.0 a\n# \xD6\xD0\n",
        "\xFF\xFE"
        "a\0\r\0\n\0\x2D\x4E\r\0\n\0"s,
        "\xFF\xFE"
        "a\0\n\0\x2D\x4E\n\0"s,
        "\xFE\xFF"
        "\0a\0\r\0\n"s,
        "\xFE\xFF"
        "\0a\0\n"s,
    };
    for (const auto& bytes : files) {
        const DecodedHosts decoded = decodeHostsText(bytes, kUtf8Ansi);
        ASSERT_TRUE(decoded.lineBreak.has_value());
        EXPECT_EQ(encodeHostsText(decoded.lines, decoded.encoding, *decoded.lineBreak, kUtf8Ansi),
                  bytes);
    }
}

TEST(RoundTrip, MixedLineEndsBecomeCrLfNeverDoubled) {
    const DecodedHosts decoded = decodeHostsText("a\rb\nc\n\rd", kUtf8Ansi);
    ASSERT_EQ(decoded.lineBreak, kCrLf);
    EXPECT_EQ(encodeHostsText(decoded.lines, decoded.encoding, kCrLf, kUtf8Ansi),
              "a\r\nb\r\nc\r\n\r\nd\r\n");
}

// A narrow code page other than UTF-8 (Latin-1 here: every byte is a character).
void latin1Decode(std::string_view bytes, std::u16string& out) {
    for (char c : bytes)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
}
bool latin1Encode(std::u16string_view text, std::string& out) {
    for (char16_t c : text) {
        if (c > 0xFF)
            return false;
        out += static_cast<char>(c);
    }
    return true;
}
AnsiCodePage latin1() {
    return {latin1Decode, latin1Encode};
}
// The same, declared to keep ASCII as itself: decoded a line at a time, ASCII written directly.
AnsiCodePage latin1KeepingAscii() {
    return {latin1Decode, latin1Encode, true};
}

// The code page is handed over as a temporary: decoder and encoder must keep their own copy
// (AddressSanitizer reports a use after scope otherwise).
TEST(OtherCodePage, DecoderAndEncoderOutliveTheCodePageTheyWereGiven) {
    const std::string bytes = "caf\xE9\n\xB5s\n";
    HostsDecoder decoder(latin1(), bytes.size());
    decoder.feed(std::string_view(bytes).substr(0, 4));
    decoder.feed(std::string_view(bytes).substr(4));
    const DecodedHosts decoded = decoder.finish();
    EXPECT_EQ(decoded.encoding, TextEncoding::Ansi);
    EXPECT_EQ(decoded.lineBreak, kLf);
    EXPECT_EQ(toVector(decoded.lines), (std::vector<std::u16string>{u"caf\u00E9", u"\u00B5s"}));

    HostsEncoder encoder(decoded.lines, TextEncoding::Ansi, kLf, latin1());
    std::string joined, chunk;
    while (encoder.next(chunk, 1))
        joined += chunk;
    EXPECT_EQ(joined, bytes);
    EXPECT_THROW(encodeHostsText(fromVector({u"\u4E2D"}), TextEncoding::Ansi, kLf, latin1()),
                 HostsFormatError);
}

} // namespace

namespace {

// Every file must give the same lines, or the same refusal, whatever pieces it arrives in.
TEST(DecodePiecewise, AnySplitGivesTheWholeResult) {
    const std::vector<std::string> files = {
        "a\r\nb",
        "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87\r\n\xF0\x9F\x98\x80x\n",
        "\xE4\xB8\xAD\xC3\xA4\r\r\n",
        std::string("\xFF\xFE"
                    "a\0\r\0\n\0\x2D\x4E",
                    10),
        std::string("\xFE\xFF"
                    "\0a\0\n",
                    6),
        "\xEF\xBB",
        "x",
        "",
        // escaped bytes, cut off or broken anywhere
        "ab\xE4\xB8",
        "\xE4\x41\x42",
        "\xE4\xF0\x9F\x98\x80\xC3",
        "\xF5\x80\x80\x80\xD6\xD0\n",
        // refused
        std::string("\xFF\xFE"
                    "a",
                    3),
    };
    for (const auto& bytes : files) {
        std::optional<DecodedHosts> whole;
        try {
            whole = decodeHostsText(bytes, kUtf8Ansi);
        } catch (const HostsFormatError&) {
        }
        for (std::size_t piece = 1; piece <= 4; ++piece) {
            HostsDecoder decoder(kUtf8Ansi);
            std::optional<DecodedHosts> pieces;
            try {
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    decoder.feed(std::string_view(bytes).substr(at, piece));
                pieces = decoder.finish();
            } catch (const HostsFormatError&) {
            }
            ASSERT_EQ(pieces.has_value(), whole.has_value()) << bytes << " in pieces of " << piece;
            if (whole) {
                EXPECT_EQ(pieces->encoding, whole->encoding);
                EXPECT_EQ(pieces->lineBreak, whole->lineBreak);
                EXPECT_EQ(toVector(pieces->lines), toVector(whole->lines));
            }
        }
    }
}

// A code page that keeps ASCII decodes each piece up to its last line feed; whatever the cuts,
// the lines are those of decoding the file whole.
TEST(DecodePiecewise, ACodePageKeepingAsciiGivesTheLinesOfTheWholeFile) {
    const std::vector<std::string> files = {
        "caf\xE9\r\n\xB5s\n\nlast \xFF", "\n\n\r\n\xE9",
        "no break \xE9 at all",          "ends with a break\r\n",
        std::string("nul\0\xE9\n", 6),
    };
    for (const auto& bytes : files) {
        const DecodedHosts whole = decodeHostsText(bytes, latin1());
        for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
            HostsDecoder decoder(latin1KeepingAscii(), bytes.size());
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                decoder.feed(std::string_view(bytes).substr(at, piece));
            const DecodedHosts pieces = decoder.finish();
            EXPECT_EQ(pieces.encoding, TextEncoding::Ansi);
            EXPECT_EQ(pieces.lineBreak, whole.lineBreak) << bytes << " in pieces of " << piece;
            EXPECT_EQ(toVector(pieces.lines), toVector(whole.lines))
                << bytes << " in pieces of " << piece;
        }
    }
}

// Each piece is written over the buffer the piece before left, as a pipeline hands it back;
// joined, they are every line's own bytes and its break.
TEST(EncodePiecewise, PiecesOverAReusedBufferJoinToEveryLinesBytes) {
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
            HostsLines lines;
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
            // Over a buffer too large, or a fresh one each time, which the sanitizers watch.
            for (const bool reused : {true, false}) {
                HostsEncoder encoder(lines, c.encoding, lineBreak, c.ansi);
                std::string joined, chunk(5000, '#');
                int pieces = 0;
                while (encoder.next(reused ? chunk : chunk = std::string(), 100)) {
                    joined += chunk;
                    ++pieces;
                }
                EXPECT_EQ(joined, expected) << c.name;
                EXPECT_GT(pieces, 100) << c.name;
            }
        }
}

} // namespace
