#include "HostsEditing.h"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeEntry, RemovesHttpThenSlashesAndFoldsLineBreaks) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"127.0.0.1 http://www.***.com/", u"127.0.0.1 www.***.com"},
        {u"0.0.0.0 http://a.example/b/", u"0.0.0.0 a.exampleb"},
        {u"0.0.0.0 HTTP://a.example", u"0.0.0.0 HTTP:a.example"},
        {u"0.0.0.0 https://a.example", u"0.0.0.0 https:a.example"},
        {u"hthttp://tp://x", u"http:x"}, // one pass, no rescan
        {u"/", u""},
        {u"http://", u""},
        {u"  spaced  out ", u"  spaced  out "},
        {u"0.0.0.0 a\r\n0.0.0.0 b", u"0.0.0.0 a 0.0.0.0 b"},
        {u"a\rb\nc\u2028d\u2029e\u0085f\vg\fh", u"a b c d e f g h"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeEntry(in), out);
}

TEST(FindLineIgnoringCase, WholeLinesFirstMatchFirst) {
    LowerCaseMap lower;
    for (std::size_t c = 0; c < lower.size(); ++c)
        lower[c] = static_cast<char16_t>(c);
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        lower[c] = static_cast<char16_t>(c + 32);
    lower[u'Ä'] = u'ä';

    HostsLines lines;
    for (auto l : {u"# hosts", u"127.0.0.1 www.***.com", u"127.0.0.1 ärger.example",
                   u"127.0.0.1 WWW.***.COM"})
        lines.append(l);
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 www.***.COM", lower), 1u);
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 ÄRGER.example", lower), 2u);
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 www", lower), std::nullopt);
    EXPECT_EQ(findLineIgnoringCase(lines, u"# hosts ", lower), std::nullopt);
}

} // namespace
