#include "HostsSearch.h"

#include "ZiFuChuanSouSuo.h"

std::vector<std::size_t> searchLines(const HostsLines& lines, std::u16string_view keyword,
                                     const LowerCaseMap& lower) {
    std::u16string pattern;
    lowerInto(std::u16string(u"*").append(keyword).append(u"*"), lower, pattern);
    const WildcardPattern compiled(pattern);

    std::vector<std::size_t> found;
    std::u16string lowered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lowerInto(lines.line(i), lower, lowered);
        if (compiled.matches(lowered))
            found.push_back(i);
    }
    return found;
}
