/*
 * Holds the fast matcher to a table of fixed cases and then to the recursive oracle, first on
 * every short string over a tiny alphabet and then on seeded random longer ones. The table runs
 * through the oracle too, so a mistake in the reference shows by itself and not as a puzzling
 * disagreement. The last test leaves the oracle out, because its backtracking would not cope with
 * lines of 100,000 characters.
 */
#include "ZiFuChuanSouSuo.h"

#include "WildcardOracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace velmora::search;

namespace {

using namespace std::string_literals;

TEST(Wildcard, TheDocumentedCases) {
    struct Case {
        std::u16string text, pattern;
        bool match;
    };
    // A star that ends the pattern matches even empty text, but pattern characters before it fail
    // once the text has run out. So "*ab**" fails on "ab", where "**" is left over with no text,
    // and matches "abc", where the first of the two stars still has "c" in front of it.
    const Case cases[] = {
        {u"127.0.0.1 ad.example", u"*ad*", true},
        {u"127.0.0.1 ad.example", u"*AD*", false},
        {u"", u"*", true},
        {u"", u"**", false},
        {u"x", u"**", true},
        {u"ab", u"*ab**", false},
        {u"abc", u"*ab**", true},
        {u"ab", u"*ab*", true},
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"a", u"a?", false},
        {u"abc", u"", false},
        {u"", u"", true},
        {u"xa?cx", u"*a?c*", true},
        {u"ab\0zz"s, u"ab", true}, // a NUL ends the text
        {u"ab", u"ab\0zz"s, true}, // and the pattern
        {u"line example", u"*example*", true},
        {u"example", u"*example*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWildcardMatch(c.text, c.pattern), c.match)
            << std::string(c.text.begin(), c.text.end()) << " ~ "
            << std::string(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(oracle::isWildcardMatch(c.text, c.pattern), c.match) << "the oracle itself";
    }
}

std::vector<std::u16string> allStrings(const std::u16string& alphabet, std::size_t maxLength) {
    std::vector<std::u16string> out{u""};
    for (std::size_t begin = 0, len = 1; len <= maxLength; ++len) {
        // Fixed before the loop, because push_back grows out and a live size would never be
        // reached. The range begin to end holds the strings of the previous length: for "ab", the
        // round for length 2 extends a and b to aa, ab, ba and bb.
        const std::size_t end = out.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char16_t c : alphabet)
                out.push_back(out[i] + c);
        begin = end;
    }
    return out;
}

TEST(Wildcard, AgreesWithTheRecursiveRulesOnEverySmallInput) {
    // The s suffix keeps the NUL in the alphabet. That makes 1093 texts and 3906 patterns, about
    // 4.3 million pairs.
    const auto texts = allStrings(u"ab\0"s, 6);
    const auto patterns = allStrings(u"ab*?\0"s, 5);
    std::size_t disagreements = 0;
    for (const auto& p : patterns) {
        const WildcardPattern compiled(p);
        // The counter goes up only on a mismatch, so it counts them all while just the first five
        // are printed.
        for (const auto& t : texts)
            if (compiled.matches(t) != oracle::isWildcardMatch(t, p) && ++disagreements <= 5)
                ADD_FAILURE() << "text " << std::string(t.begin(), t.end()) << " pattern "
                              << std::string(p.begin(), p.end());
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(Wildcard, AgreesWithTheRecursiveRulesOnRandomLongerInput) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(20161215);
    const std::u16string textChars = u"abc.";
    const std::u16string patternChars = u"abc.??*";
    auto pick = [&](const std::u16string& from, std::size_t length) {
        std::u16string s;
        for (std::size_t i = 0; i < length; ++i)
            s += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const auto text = pick(textChars, std::uniform_int_distribution<std::size_t>(0, 40)(rng));
        const auto pattern =
            pick(patternChars, std::uniform_int_distribution<std::size_t>(0, 9)(rng));
        ASSERT_EQ(IsWildcardMatch(text, pattern), oracle::isWildcardMatch(text, pattern))
            << std::string(text.begin(), text.end()) << " ~ "
            << std::string(pattern.begin(), pattern.end());
    }
}

TEST(Wildcard, PathologicalPatternsOnLongLinesFinish) {
    const std::u16string line(100000, u'a');
    EXPECT_FALSE(IsWildcardMatch(line, u"*a*a*a*a*a*a*a*a*a*b*"));
    EXPECT_TRUE(IsWildcardMatch(line + u"b", u"*a*a*a*a*a*a*a*a*a*b*"));
    EXPECT_FALSE(IsWildcardMatch(line, u"*" + std::u16string(5000, u'?') + u"b*"));
    // Longer than any fixed buffer: matched whole, never cut.
    EXPECT_TRUE(IsWildcardMatch(line + u"end", u"*aend"));
    EXPECT_FALSE(IsWildcardMatch(line, line + u"a"));
}

} // namespace
