#include "HostsText.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

struct DecodeCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::vector<std::u16string> lines;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, BytesGiveLines) {
    const auto& c = GetParam();
    const DecodedHosts decoded = decodeHostsText(c.bytes, kUtf8Ansi);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(toVector(decoded.lines), c.lines);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    LineBreaksAndMarks, DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", TextEncoding::Ansi, {}},
        DecodeCase{"CrLfNoFinalBreak", "a\r\nb", TextEncoding::Ansi, {u"a", u"b"}},
        DecodeCase{"FinalBreakAddsNoLine", "a\r\nb\r\n", TextEncoding::Ansi, {u"a", u"b"}},
        DecodeCase{"LfOnly", "a\nb\n", TextEncoding::Ansi, {u"a", u"b"}},
        DecodeCase{"CrOnly", "a\rb\r", TextEncoding::Ansi, {u"a", u"b"}},
        DecodeCase{"LfCrCountsTwice", "a\n\rb", TextEncoding::Ansi, {u"a", u"", u"b"}},
        DecodeCase{"BlankLinesStay", "\r\n\r\n", TextEncoding::Ansi, {u"", u""}},
        DecodeCase{"LoneBreak", "\n", TextEncoding::Ansi, {u""}},
        DecodeCase{"CrCrLf", "a\r\r\nb", TextEncoding::Ansi, {u"a", u"", u"b"}},
        DecodeCase{"CommentsAndSpacesKept",
                   "# c \r\n  127.0.0.1  x  ",
                   TextEncoding::Ansi,
                   {u"# c ", u"  127.0.0.1  x  "}},
        DecodeCase{"AnsiIsUtf8Here", "\xE4\xB8\xAD\n", TextEncoding::Ansi, {u"\u4E2D"}},
        DecodeCase{"NulDoesNotEndTheFile", "a\0b\nc"s, TextEncoding::Ansi, {u"a\0b"s, u"c"}},
        DecodeCase{"Utf8Mark", "\xEF\xBB\xBFx\r\ny", TextEncoding::Utf8, {u"x", u"y"}},
        DecodeCase{"Utf8MarkAlone", "\xEF\xBB\xBF", TextEncoding::Utf8, {}},
        DecodeCase{
            "Utf8NonBmp", "\xEF\xBB\xBF\xF0\x9F\x98\x80", TextEncoding::Utf8, {u"\U0001F600"}},
        DecodeCase{"Utf16LE",
                   "\xFF\xFE"
                   "a\0\r\0\n\0b\0"s,
                   TextEncoding::Utf16LE,
                   {u"a", u"b"}},
        DecodeCase{"Utf16BE",
                   "\xFE\xFF"
                   "\0a\0\n\0\r\0b"s,
                   TextEncoding::Utf16BE,
                   {u"a", u"", u"b"}},
        DecodeCase{
            "Utf16LoneSurrogateKept", "\xFF\xFE\x00\xD8x\0"s, TextEncoding::Utf16LE, {u"\xD800x"}},
        DecodeCase{"Utf16MarkAlone", "\xFF\xFE", TextEncoding::Utf16LE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeRefuses, BytesThatAreNotTextInTheirEncoding) {
    const std::vector<std::string> bad = {
        "\xFF\xFF",         // not UTF-8, no mark
        "abc\xC3",          // cut-off sequence
        "\xC0\xAF",         // overlong
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xEF\xBB\xBF\x80", // bad after a UTF-8 mark
        std::string("\xFF\xFE"
                    "a",
                    3), // UTF-16 with an odd byte count
    };
    for (const auto& bytes : bad)
        EXPECT_THROW(decodeHostsText(bytes, kUtf8Ansi), HostsFormatError) << bytes;
}

struct EncodeCase {
    const char* name;
    std::vector<std::u16string> lines;
    TextEncoding encoding;
    std::string bytes;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, LinesGiveBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(encodeHostsText(fromVector(c.lines), c.encoding, kUtf8Ansi), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    MarksAndCrLf, EncodeTest,
    ::testing::Values(
        EncodeCase{"EmptyAnsiIsZeroBytes", {}, TextEncoding::Ansi, ""},
        EncodeCase{"EmptyUtf8IsMarkAlone", {}, TextEncoding::Utf8, "\xEF\xBB\xBF"},
        EncodeCase{"EmptyUtf16IsMarkAlone", {}, TextEncoding::Utf16BE, "\xFE\xFF"},
        EncodeCase{"CrLfAfterEveryLine", {u"a", u"", u"b"}, TextEncoding::Ansi, "a\r\n\r\nb\r\n"},
        EncodeCase{
            "Utf8MarkWritten", {u"\u4E2D"}, TextEncoding::Utf8, "\xEF\xBB\xBF\xE4\xB8\xAD\r\n"},
        EncodeCase{"Utf16LE",
                   {u"a"},
                   TextEncoding::Utf16LE,
                   "\xFF\xFE"
                   "a\0\r\0\n\0"s},
        EncodeCase{"Utf16BE",
                   {u"a"},
                   TextEncoding::Utf16BE,
                   "\xFE\xFF"
                   "\0a\0\r\0\n"s},
        EncodeCase{"NulInsideALineKept", {u"a\0b"s}, TextEncoding::Ansi, "a\0b\r\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, RefusesALineTheEncodingCannotHold) {
    EXPECT_THROW(encodeHostsText(fromVector({u"ok", u"\xD800"}), TextEncoding::Utf8, kUtf8Ansi),
                 HostsFormatError);
}

TEST(RoundTrip, CrLfFilesKeepTheirBytesInEveryEncoding) {
    const std::vector<std::string> files = {
        "# hosts\r\n127.0.0.1 localhost\r\n\r\n0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example\r\n",
        "\xEF\xBB\xBF"
        "0.0.0.0 a\r\n",
        "\xFF\xFE"
        "a\0\r\0\n\0\x2D\x4E\r\0\n\0"s,
        "\xFE\xFF"
        "\0a\0\r\0\n"s,
        "",
    };
    for (const auto& bytes : files) {
        const DecodedHosts decoded = decodeHostsText(bytes, kUtf8Ansi);
        EXPECT_EQ(encodeHostsText(decoded.lines, decoded.encoding, kUtf8Ansi), bytes);
    }
}

TEST(RoundTrip, OtherLineEndsBecomeCrLfNeverDoubled) {
    const DecodedHosts decoded = decodeHostsText("a\rb\nc\n\rd", kUtf8Ansi);
    EXPECT_EQ(encodeHostsText(decoded.lines, decoded.encoding, kUtf8Ansi),
              "a\r\nb\r\nc\r\n\r\nd\r\n");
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
        // refused ones
        "ab\xE4\xB8",
        "\xE4\x41\x42",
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
                EXPECT_EQ(toVector(pieces->lines), toVector(whole->lines));
            }
        }
    }
}

TEST(EncodePiecewise, PiecesJoinToTheWholeFile) {
    HostsLines lines;
    for (int i = 0; i < 1000; ++i)
        lines.append(u"0.0.0.0 host" + std::u16string(static_cast<std::size_t>(i % 7), u'\u4E2D'));
    for (const auto encoding : {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16BE}) {
        const std::string whole = encodeHostsText(lines, encoding, kUtf8Ansi);
        HostsEncoder encoder(lines, encoding, kUtf8Ansi);
        std::string joined, chunk;
        int pieces = 0;
        while (encoder.next(chunk, 100)) {
            joined += chunk;
            ++pieces;
        }
        EXPECT_EQ(joined, whole);
        EXPECT_GT(pieces, 100);
    }
}

} // namespace
