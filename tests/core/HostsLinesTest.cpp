#include "HostsLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
