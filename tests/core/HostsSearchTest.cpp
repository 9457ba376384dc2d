#include "HostsSearch.h"

#include <gtest/gtest.h>

namespace {

LowerCaseMap asciiLower() {
    LowerCaseMap lower;
    for (std::size_t c = 0; c < lower.size(); ++c)
        lower[c] = static_cast<char16_t>(c);
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        lower[c] = static_cast<char16_t>(c + 32);
    return lower;
}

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
        EXPECT_EQ(searchLines(lines, c.keyword, lower), c.found)
            << std::string(c.keyword.begin(), c.keyword.end());
}

} // namespace
