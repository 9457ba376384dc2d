/*
 * Checks removing lines from a list and splitting decoded text into lines. The removal tests build
 * small lists, take lines out by index or by run, and compare everything that is left. The
 * splitting tests pass generated text to expectIndexAgrees, which splits it with a plain loop and
 * then decodes the same text from single bytes, UTF-16 LE and UTF-16 BE. The generated texts put
 * breaks at window edges and around the middle of a big file.
 */
#include "HostsLines.h"
#include "HostsText.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace velmora::core;

namespace {

HostsLines numbered(int n) {
    HostsLines lines;
    for (int i = 0; i < n; ++i) {
        // Plain ASCII, so widening it char by char below gives the right UTF-16.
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
        // A line added after a removal must land behind the lines that are left, also when none
        // are.
        lines.append(u"new");
        EXPECT_EQ(lines.line(lines.size() - 1), u"new");
    }
}

// Runs over the file's lines and the added ones at once, as a selection of every line is.
TEST(HostsLines, RunsAcrossTheFilesLinesAndAddedOnesGoWhole) {
    struct Case {
        std::vector<LineRun> remove;
        std::vector<std::u16string> left;
    };
    // The end of a run is exclusive. The list is line0 to line5, then a at 6 and b at 7, so {2, 7}
    // takes line2 to a and leaves line0, line1 and b. The runs {0, 1} and {1, 2} touch, and both
    // must still count.
    const Case cases[] = {
        {{{0, 8}}, {}},
        {{{2, 7}}, {u"line0", u"line1", u"b"}},
        {{{0, 1}, {1, 2}, {5, 6}, {7, 8}}, {u"line2", u"line3", u"line4", u"a"}},
        {{{6, 7}}, {u"line0", u"line1", u"line2", u"line3", u"line4", u"line5", u"b"}},
    };
    for (const auto& c : cases) {
        HostsLines lines = numbered(6);
        lines.append(u"a");
        lines.append(u"b");
        lines.removeRuns(c.remove);
        EXPECT_EQ(toVector(lines), c.left);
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

// The index of text in every unit width against a split that looks at one character at a time.
void expectIndexAgrees(const std::u16string& text, int round) {
    std::vector<std::u16string> expected;
    std::u16string line;
    std::size_t crLf = 0, lf = 0, cr = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') {
            line += text[i];
            continue;
        }
        // CR LF is one break: the LF is skipped here, or it would end a second, empty line.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
            ++crLf;
        } else {
            ++(text[i] == u'\r' ? cr : lf);
        }
        // The exchange also empties the line for the next round, so two breaks in a row give an
        // empty line.
        expected.push_back(std::exchange(line, {}));
    }
    // Text after the last break is a line only if there is some: "a\n" gives one line, not two.
    if (!line.empty())
        expected.push_back(line);
    // Stays empty for a text without breaks. On equal counts CR LF wins over both others, and LF
    // wins over CR.
    std::optional<LineBreak> most;
    if (crLf + lf + cr != 0)
        most = crLf >= lf && crLf >= cr ? LineBreak::CrLf
               : lf >= cr               ? LineBreak::Lf
                                        : LineBreak::Cr;

    // The texts hold only ASCII, so each unit fits one byte, and the other byte of its UTF-16 form
    // is zero.
    std::string narrow, le = "\xFF\xFE", be = "\xFE\xFF";
    for (const char16_t c : text) {
        narrow += static_cast<char>(c);
        le += {static_cast<char>(c), '\0'};
        be += {'\0', static_cast<char>(c)};
    }
    for (const std::string& bytes : {narrow, le, be}) {
        const DecodedHosts decoded = decodeHostsText(bytes, {decodeUtf8, encodeUtf8, true});
        EXPECT_EQ(toVector(decoded.lines), expected) << round;
        EXPECT_EQ(decoded.lineBreak, most) << round;
    }
}

// Breaks at every place within and across the blocks the index scans.
TEST(IndexLines, AgreesWithACharacterByCharacterSplitAnywhere) {
    // The fixed seed gives the same texts on every run, so a round number in a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        // Some texts span several of the index's windows of 4096 units.
        const bool longText = round % 8 == 0;
        // Long texts have 4000 to 12,999 units, short ones 0 to 299.
        const auto length = static_cast<std::size_t>(longText ? 4000 + rng() % 9000 : rng() % 300);
        for (std::size_t i = 0; i < length; ++i) {
            const auto r = rng() % 20;
            // About one unit in ten is a break; the others are the letters c to t.
            text += r == 0 ? u'\r' : r == 1 ? u'\n' : static_cast<char16_t>(u'a' + r);
        }
        if (longText &&
            length > 8200) { // a CR LF split between two windows, a lone CR at one's end
            text[4095] = u'\r';
            text[4096] = u'\n';
            text[8191] = u'\r';
            text[8192] = u'x';
        }
        expectIndexAgrees(text, round);
    }
}

// A big file is indexed in two halves, cut at the first LF from the middle on: whatever stands
// there, the lines are those of one walk over the whole.
TEST(IndexLines, AFileIndexedInTwoHalvesHasTheLinesOfOneWalk) {
    // Comes to 1,049,576 units, with the middle at 524,788.
    const std::size_t size = (std::size_t{1} << 20) + 1000; // over the size for two halves
    const std::size_t middle = size / 2;
    const struct {
        const char* name;
        std::size_t at; // where the middle's units go
        std::u16string units;
    } cases[] = {
        {"a CR LF across the middle", middle - 1, u"\r\n"},
        {"an LF at the middle", middle, u"\n"},
        {"a lone CR just before the cut", middle, u"\r\n\r\r\n"},
        {"an LF then a CR", middle, u"\n\r"},
        {"a long line over the middle", middle - 5000, u""},
        {"no break after the middle", middle, u""},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string text(size, u'a');
        // A break every 37 units, one CR to two LFs, gives both halves many lines.
        for (std::size_t i = 0; i < size; i += 37)
            text[i] = (i / 37) % 3 == 0 ? u'\r' : u'\n';
        if (std::string_view(c.name) == "a long line over the middle")
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(c.at),
                      text.begin() + static_cast<std::ptrdiff_t>(middle + 5000), u'b');
        if (std::string_view(c.name) == "no break after the middle")
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(middle), text.end(), u'c');
        // Overwrites as many units as it puts in, so the size and the middle stay put; the two
        // cases with no units change nothing here.
        text.replace(c.at, c.units.size(), c.units);
        expectIndexAgrees(text, round++);
    }
}

} // namespace
