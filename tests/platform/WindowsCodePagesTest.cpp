// The Windows narrow code pages under Wine: GBK (936), Western (1252) and UTF-8 (65001), byte
// for byte, and the hosts file read and written through the system's ANSI code page.
#include "WindowsCodePages.h"
#include "HostsText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

using namespace velmora;
using namespace velmora::core;

namespace {

using namespace std::string_literals;

std::string hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

std::string hex(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

std::u16string decode(unsigned codePage, std::string_view bytes) {
    std::u16string text;
    EXPECT_TRUE(platform::decodeCodePage(codePage, bytes, text)) << hex(bytes);
    return text;
}

std::optional<std::string> encode(unsigned codePage, std::u16string_view text) {
    std::string bytes;
    if (!platform::encodeCodePage(codePage, text, bytes))
        return std::nullopt;
    return bytes;
}

struct CodePageCase {
    const char* name;
    unsigned codePage;
    std::string bytes;
    std::u16string text;
};

// Both ways: the bytes read as the text, and the text writes back as the same bytes.
class BothWays : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(BothWays, BytesAndTextMatch) {
    const auto& c = GetParam();
    EXPECT_EQ(hex(decode(c.codePage, c.bytes)), hex(c.text));
    EXPECT_EQ(hex(encode(c.codePage, c.text).value_or("(refused)")), hex(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BothWays,
    ::testing::Values(
        CodePageCase{"AsciiAloneInGbk", 936, "127.0.0.1 a.cn\r\n", u"127.0.0.1 a.cn\r\n"},
        CodePageCase{"AsciiAloneInWestern", 1252, "# x\n", u"# x\n"},
        // A code page whose bytes below 0x80 are not ASCII (EBCDIC) goes through Win32 whole.
        CodePageCase{"EbcdicIsNotAscii", 37, "\xC1\x40\x4B", u"A ."},
        CodePageCase{"GbkHan", 936, "\xD6\xD0\xCE\xC4", u"中文"},
        CodePageCase{"GbkLine", 936, "127.0.0.1 a.cn # \xC6\xC1\xB1\xCE\r\n",
                     u"127.0.0.1 a.cn # 屏蔽\r\n"},
        CodePageCase{"GbkFullWidth", 936, "\xA3\xC1\xA1\xA1", u"Ａ\u3000"},
        // Bytes that are no GBK character stay as placeholders, one per byte.
        CodePageCase{"GbkLoneLeadAtEnd", 936, "a\x81", u"a\xDC81"},
        CodePageCase{"GbkLeadBeforeBreak", 936, "\x81\r\n", u"\xDC81\r\n"},
        CodePageCase{"GbkLeadBeforeDigit", 936, "\xD6\xD0\x81\x30",
                     u"中\xDC81"
                     u"0"},
        CodePageCase{"GbkFF", 936, "x\xFFy", u"x\xDCFFy"},
        CodePageCase{"GbkStrayAmongHan", 936, "\xD6\xD0\xFF\xCE\xC4", u"中\xDCFF文"},
        CodePageCase{"WesternAccents", 1252, "caf\xE9 \xC0 \xFF", u"café À ÿ"},
        CodePageCase{"WesternEuroAndQuotes", 1252, "\x80\x93x\x94", u"€“x”"},
        CodePageCase{"Utf8AsAnsi", 65001, "\xE4\xB8\xAD", u"中"},
        // A pair whose low half lies in the placeholder range is a character all the same.
        CodePageCase{"Utf8PairNotPlaceholder", 65001, "\xF0\x9F\x92\x80", u"\U0001F480"},
        CodePageCase{"Utf8StrayContinuation", 65001,
                     "a\x80"
                     "b",
                     u"a\xDC80"
                     "b"},
        CodePageCase{"Utf8CutSequence", 65001, "\xE4\xB8", u"\xDCE4\xDCB8"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    unsigned codePage;
    std::u16string text;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Never a look-alike or '?' in place of what was there: the save must fail instead.
TEST_P(Refused, TextWithoutExactBytesIsNotWritten) {
    const auto& c = GetParam();
    EXPECT_FALSE(encode(c.codePage, c.text).has_value()) << hex(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Refused,
    ::testing::Values(RefusedCase{"HanInWestern", 1252, u"a中"},
                      RefusedCase{"BestFitInGbk", 936, u"\u0100"},      // Ā, best fit "A"
                      RefusedCase{"BestFitInWestern", 1252, u"\u0141"}, // Ł, best fit "L"
                      RefusedCase{"EmojiInGbk", 936, u"\U0001F480"},
                      RefusedCase{"LowSurrogateBelowPlaceholders", 936, u"\xDC41"},
                      RefusedCase{"LoneHighSurrogate", 936, u"a\xD800"},
                      RefusedCase{"LoneHighSurrogateUtf8", 65001, u"\xD800z"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the bytes, reading then writing gives them back: every one- and two-byte form, and
// random text with stray bytes.
TEST(RoundTrip, EveryByteFormComesBack) {
    for (const unsigned codePage : {936u, 1252u, 65001u}) {
        std::string every;
        for (int first = 0; first < 256; ++first)
            for (int second = 0; second < 256; ++second) {
                every += static_cast<char>(first);
                every += static_cast<char>(second);
                every += '\n';
            }
        std::mt19937 random(codePage);
        std::string mixed;
        for (int i = 0; i < 200000; ++i) {
            const auto r = random();
            mixed += static_cast<char>(r % 4 == 0 ? 0x20 + r / 4 % 0x60 : r / 4 % 256);
        }
        for (const std::string& bytes : {every, mixed}) {
            const std::u16string text = decode(codePage, bytes);
            const auto back = encode(codePage, text);
            ASSERT_TRUE(back.has_value()) << codePage;
            EXPECT_TRUE(*back == bytes) << "code page " << codePage << " changed the bytes";
        }
    }
}

TEST(CodePage, UnknownCodePageIsAFailure) {
    std::u16string text;
    EXPECT_FALSE(platform::decodeCodePage(12345, "a", text));
}

// The hosts file through the system's ANSI code page, which the test run sets with LANG
// (VELMORA_EXPECT_ACP names the number it expects).
class AnsiHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* expected = std::getenv("VELMORA_EXPECT_ACP")) {
            ASSERT_EQ(platform::ansiCodePageNumber(), std::strtoul(expected, nullptr, 10));
        }
        acp_ = platform::ansiCodePageNumber();
        if (acp_ != 936 && acp_ != 1252)
            GTEST_SKIP() << "ANSI code page " << acp_ << " has no table here";
    }

    std::vector<std::u16string> lines(const DecodedHosts& decoded) {
        std::vector<std::u16string> out;
        for (std::size_t i = 0; i < decoded.lines.size(); ++i)
            out.emplace_back(decoded.lines.line(i));
        return out;
    }

    const AnsiCodePage ansi_ = platform::ansiCodePage();
    unsigned acp_ = 0;
};

// Kept lines go back as their own bytes; an added line is written in the code page, after the
// break the last line gains, or in UTF-8 where the file is that without a mark.
TEST_F(AnsiHostsFile, MarklessFileReadsAndWritesInTheCodePage) {
    struct Case {
        unsigned codePage;
        std::string bytes;
        std::vector<std::u16string> lines;
        std::u16string added;
        std::string saved;
    };
    const Case cases[] = {
        {936,
         "# \xC6\xC1\xB1\xCE\r\n127.0.0.1 a.cn\nb",
         {u"# 屏蔽", u"127.0.0.1 a.cn", u"b"},
         u"屏蔽",
         "# \xC6\xC1\xB1\xCE\r\n127.0.0.1 a.cn\nb\r\n\xC6\xC1\xB1\xCE\r\n"},
        {936, "x\xFF\n\x81", {u"x\xDCFF", u"\xDC81"}, u"屏蔽", "x\xFF\n\x81\n\xC6\xC1\xB1\xCE\n"},
        {1252, "# caf\xE9\r\n\x80", {u"# café", u"€"}, u"café", "# caf\xE9\r\n\x80\r\ncaf\xE9\r\n"},
        // In UTF-8 without a mark, as Windows' Notepad saves a file: read and added to as such.
        {936,
         "# \xE5\xB1\x8F\xE8\x94\xBD\r\n127.0.0.1 a.cn\r\n",
         {u"# 屏蔽", u"127.0.0.1 a.cn"},
         u"屏蔽",
         "# \xE5\xB1\x8F\xE8\x94\xBD\r\n127.0.0.1 a.cn\r\n\xE5\xB1\x8F\xE8\x94\xBD\r\n"},
        {1252, "# caf\xC3\xA9\r\n", {u"# café"}, u"café", "# caf\xC3\xA9\r\ncaf\xC3\xA9\r\n"},
        // GBK whose bytes read as UTF-8 too, of two-byte sequences only (ѧϰ): GBK.
        {936,
         "# \xD1\xA7\xCF\xB0\r\n",
         {u"# 学习"},
         u"学习",
         "# \xD1\xA7\xCF\xB0\r\n\xD1\xA7\xCF\xB0\r\n"},
    };
    for (const Case& c : cases) {
        if (c.codePage != acp_)
            continue;
        DecodedHosts decoded = decodeHostsText(c.bytes, ansi_);
        EXPECT_EQ(decoded.encoding, TextEncoding::Ansi);
        EXPECT_EQ(lines(decoded), c.lines) << hex(c.bytes);
        EXPECT_EQ(hex(encodeHostsText(decoded.lines, LineBreak::CrLf)), hex(c.bytes));
        decoded.lines.append(c.added);
        EXPECT_EQ(hex(encodeHostsText(decoded.lines, decoded.lineBreak.value_or(LineBreak::CrLf))),
                  hex(c.saved));
    }
}

TEST_F(AnsiHostsFile, MarkedFilesKeepTheirEncoding) {
    const DecodedHosts utf8 = decodeHostsText("\xEF\xBB\xBF\xE4\xB8\xAD\r\n", ansi_);
    EXPECT_EQ(utf8.encoding, TextEncoding::Utf8);
    EXPECT_EQ(lines(utf8), std::vector<std::u16string>{u"中"});
    EXPECT_EQ(encodeHostsText(utf8.lines, LineBreak::CrLf), "\xEF\xBB\xBF\xE4\xB8\xAD\r\n");
}

TEST_F(AnsiHostsFile, ALineTheCodePageCannotHoldIsRefused) {
    HostsLines added(ansi_, TextEncoding::Ansi);
    added.append(u"127.0.0.1 a");
    added.append(acp_ == 936 ? u"# \u0E01" : u"# 中"); // Thai in GBK, Han in 1252
    EXPECT_THROW(encodeHostsText(added, LineBreak::CrLf), HostsFormatError);
}

} // namespace
