#include "HostsEditing.h"

#include <gtest/gtest.h>

using namespace velmora::core;

namespace {

// What a user types, and the line that really blocks what was meant.
TEST(NormalizeEntry, TypedTextsBecomeBlockingLines) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"127.0.0.1 http://www.***.com/", u"127.0.0.1 www.***.com"},
        {u"0.0.0.0 ads.example.com", u"0.0.0.0 ads.example.com"},
        // Web addresses name their host, whatever the scheme and its case.
        {u"0.0.0.0 http://a.example/b/", u"0.0.0.0 a.example"},
        {u"0.0.0.0 HTTP://a.example", u"0.0.0.0 a.example"},
        {u"0.0.0.0 https://a.example", u"0.0.0.0 a.example"},
        {u"0.0.0.0 ftp://user:pw@a.example:2121/x?y#z", u"0.0.0.0 a.example"},
        {u"::1 http://[::1]:8080/", u"::1 [::1]"},
        {u"0.0.0.0 https://a.example?q=/#f", u"0.0.0.0 a.example"},
        {u"https://a.example#top", u"127.0.0.1 a.example"},
        {u"0.0.0.0 git+ssh://a.example/repo", u"0.0.0.0 a.example"},
        // A host alone gets the example's address.
        {u"www.example.com", u"127.0.0.1 www.example.com"},
        {u"https://www.example.org/", u"127.0.0.1 www.example.org"},
        {u"http://www.example.net/path", u"127.0.0.1 www.example.net"},
        {u"广告.example", u"127.0.0.1 广告.example"},
        {u"例子.中国", u"127.0.0.1 例子.中国"},
        {u"ad_server.example.com", u"127.0.0.1 ad_server.example.com"},
        {u"www.example.com ", u"127.0.0.1 www.example.com "},
        {u"\twww.example.com", u"127.0.0.1 \twww.example.com"},
        // Written without a scheme, a host followed by a path, query or port is that host, not
        // the host the path's letters would make once its "/" goes.
        {u"www.example.net/path", u"127.0.0.1 www.example.net"},
        {u"0.0.0.0 example.org/watch?v=1", u"0.0.0.0 example.org"},
        {u"0.0.0.0 www.example.com:8080", u"0.0.0.0 www.example.com"},
        {u"0.0.0.0 a.example#note/x", u"0.0.0.0 a.example#notex"}, // a comment first: as typed
        // Several hosts alone (a pasted list) share the address.
        {u"www.a.example\r\nwww.b.example\n", u"127.0.0.1 www.a.example www.b.example "},
        {u"www.a.example # ads", u"www.a.example # ads"},
        // Typed at full width, as a Chinese input method writes them: the ASCII they stand for.
        {u"\uFF57\uFF57\uFF57\uFF0E\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF43\uFF4F"
         u"\uFF4D",
         u"127.0.0.1 www.example.com"},
        {u"\uFF11\uFF12\uFF17\uFF0E\uFF10\uFF0E\uFF10\uFF0E\uFF11\u3000www.example.com",
         u"127.0.0.1 www.example.com"},
        {u"www\u3002example\u3002com", u"127.0.0.1 www.example.com"},
        {u"www\uFF61example\uFF61com", u"127.0.0.1 www.example.com"},
        {u"\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF43\uFF4F\uFF4D\uFF0F\uFF5E\uFF55",
         u"127.0.0.1 example.com"}, // ／～ｕ, a path at full width
        {u"0.0.0.0 a.example # \u5C4F\u853D\uFF01", u"0.0.0.0 a.example # \u5C4F\u853D\uFF01"},
        // Spaces at full width (a Chinese input method's) or no-break (a web page's) split the
        // line as a plain space does, and become one.
        {u"127.0.0.1\u3000www.example.com", u"127.0.0.1 www.example.com"},
        {u"0.0.0.0\u00A0https://a.example/b", u"0.0.0.0 a.example"},
        {u"\u3000www.example.com\u3000", u"127.0.0.1  www.example.com "},
        {u"0.0.0.0\u2002a.example\u202Fb.example", u"0.0.0.0 a.example b.example"},
        {u"0.0.0.0\u2000a.example\u200Ab.example", u"0.0.0.0 a.example b.example"},
        // Everything else as typed, but for "http://" and "/".
        {u"1.2.3.4", u"1.2.3.4"},
        {u"localhost", u"localhost"},
        {u"# a.example", u"# a.example"},
        {u"www.***.com", u"www.***.com"},
        {u"www.example.com.", u"www.example.com."}, // a dot not between labels: no host name
        {u".example.com", u".example.com"},
        {u"https:www.example.org", u"https:www.example.org"},
        {u"_hthttp://tp://x", u"_http:x"}, // one pass, no rescan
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
    // Starts as the identity, so a character given no entry below folds to itself.
    LowerCaseMap lower;
    for (std::size_t c = 0; c < lower.size(); ++c)
        lower[c] = static_cast<char16_t>(c);
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        lower[c] = static_cast<char16_t>(c + 32);
    // Outside A to Z, so ÄRGER finds ärger only through this entry.
    lower[u'Ä'] = u'ä';

    HostsLines lines;
    for (auto l : {u"# hosts", u"127.0.0.1 www.***.com", u"127.0.0.1 ärger.example",
                   u"127.0.0.1 WWW.***.COM"})
        lines.append(l);
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 www.***.COM", lower), 1u);
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 ÄRGER.example", lower), 2u);
    // The beginning of a line is not a match, nor is a whole line with a space added.
    EXPECT_EQ(findLineIgnoringCase(lines, u"127.0.0.1 www", lower), std::nullopt);
    EXPECT_EQ(findLineIgnoringCase(lines, u"# hosts ", lower), std::nullopt);
}

} // namespace
