#include "HostsLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace velmora::core;

namespace {

HostsLines numbered(int n) {
    HostsLines lines;
    for (int i = 0; i < n; ++i) {
        const std::string s = "line" + std::to_string(i);
        lines.append(std::u16string(s.begin(), s.end()));
    }
    return lines;
}

std::vector<std::u16string> toVector(const HostsLines& lines) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines.line(i));
    return out;
}

TEST(HostsLines, RemovingSelectedLinesKeepsTheRestInOrder) {
    struct Case {
        std::vector<std::size_t> remove;
        std::vector<std::u16string> left;
    };
    const Case cases[] = {
        {{1, 3, 4}, {u"line0", u"line2", u"line5"}},
        {{}, {u"line0", u"line1", u"line2", u"line3", u"line4", u"line5"}},
        {{0, 1, 2, 3, 4, 5}, {}},
        {{0}, {u"line1", u"line2", u"line3", u"line4", u"line5"}},
        {{5}, {u"line0", u"line1", u"line2", u"line3", u"line4"}},
    };
    for (const auto& c : cases) {
        HostsLines lines = numbered(6);
        lines.removeSorted(c.remove);
        EXPECT_EQ(toVector(lines), c.left);
        lines.append(u"new");
        EXPECT_EQ(lines.line(lines.size() - 1), u"new");
    }
}

TEST(HostsLines, EmptyLinesAreLines) {
    HostsLines lines;
    lines.append(u"");
    lines.append(u"x");
    lines.append(u"");
    EXPECT_EQ(toVector(lines), (std::vector<std::u16string>{u"", u"x", u""}));
    lines.removeSorted({1});
    EXPECT_EQ(toVector(lines), (std::vector<std::u16string>{u"", u""}));
}

} // namespace

namespace {

// Breaks at every place within and across the blocks the splitter scans, against a splitter
// that looks at one character at a time.
TEST(SplitLines, AgreesWithACharacterByCharacterSplitAnywhere) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        // Some texts span several of the splitter's windows of 4096 characters.
        const bool longText = round % 8 == 0;
        const auto length = static_cast<std::size_t>(longText ? 4000 + rng() % 9000 : rng() % 300);
        for (std::size_t i = 0; i < length; ++i) {
            const auto r = rng() % 20;
            text += r == 0 ? u'\r' : r == 1 ? u'\n' : static_cast<char16_t>(u'a' + r);
        }
        if (longText &&
            length > 8200) { // a CR LF split between two windows, a lone CR at one's end
            text[4095] = u'\r';
            text[4096] = u'\n';
            text[8191] = u'\r';
            text[8192] = u'x';
        }
        std::vector<std::u16string> expected;
        std::u16string line;
        bool anyCr = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'\r' && text[i] != u'\n') {
                line += text[i];
                continue;
            }
            anyCr = anyCr || text[i] == u'\r';
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            expected.push_back(std::exchange(line, {}));
        }
        if (!line.empty())
            expected.push_back(line);
        const bool anyBreak = text.find_first_of(u"\r\n") != std::u16string::npos;

        std::optional<LineBreak> found;
        EXPECT_EQ(toVector(splitLines(text, &found)), expected) << round;
        EXPECT_EQ(found,
                  anyBreak ? std::optional(anyCr ? LineBreak::CrLf : LineBreak::Lf) : std::nullopt);
    }
}

// Every line moves left over the breaks before it, by as little as one character: lines of
// every length up to past the longest moved in blocks keep their text.
TEST(SplitLines, LinesOfEveryLengthMovedOverOneOrTwoBreaks) {
    const auto lineOf = [](std::size_t length, char16_t first) {
        std::u16string line;
        for (std::size_t i = 0; i < length; ++i)
            line += static_cast<char16_t>(first + i % 26);
        return line;
    };
    for (std::size_t length = 1; length <= 140; ++length) {
        const std::u16string a = lineOf(length, u'a'), b = lineOf(length + 1, u'A');
        const std::u16string text = u"\r" + a + u"\n" + b + u"\r\n" + a;
        EXPECT_EQ(toVector(splitLines(text)), (std::vector<std::u16string>{u"", a, b, a}))
            << length;
    }
}

} // namespace
