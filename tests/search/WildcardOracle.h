// The matching rules as first written: recursive backtracking over NUL-terminated copies. Too
// slow for real use; kept as the reference the fast matcher must agree with.
#pragma once

#include <string>
#include <string_view>

namespace oracle {

inline bool matchFrom(const char16_t* t, const char16_t* p) {
    if (p[0] == u'*' && p[1] == u'\0')
        return true;
    if (*t == u'\0' && *p != u'\0')
        return false;
    if (*t == u'\0' && *p == u'\0')
        return true;
    if (*p == u'*')
        return matchFrom(t, p + 1) || matchFrom(t + 1, p);
    if (*p == u'?')
        return matchFrom(t + 1, p + 1);
    return *p == *t && matchFrom(t + 1, p + 1);
}

inline bool isWildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    const std::u16string t(text), p(pattern); // c_str() gives the terminating NUL
    return matchFrom(t.c_str(), p.c_str());
}

} // namespace oracle
