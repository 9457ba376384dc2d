#include "ZiFuChuanSouSuo.h"

#include <algorithm>

namespace velmora::search {

namespace {

std::u16string_view upToNul(std::u16string_view s) {
    const auto nul = s.find(u'\0');
    return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

} // namespace

// The matching rules differ from a plain glob in one place: at the end of the text only an
// empty pattern rest or a single "*" is accepted, so a trailing run of two or more stars needs
// at least one more character. That run is rewritten as "?*", after which a plain glob gives
// the same answers.
WildcardPattern::WildcardPattern(std::u16string_view rawPattern) {
    std::u16string pattern(upToNul(rawPattern));
    std::size_t trailingStars = 0;
    while (trailingStars < pattern.size() && pattern[pattern.size() - 1 - trailingStars] == u'*')
        ++trailingStars;
    if (trailingStars >= 2) {
        pattern.resize(pattern.size() - trailingStars);
        pattern += u"?*";
    }

    Segment current;
    for (char16_t c : pattern) {
        if (c == u'*') {
            hasStar_ = true;
            segments_.push_back(std::move(current));
            current = Segment{};
        } else {
            current.hasAnyChar = current.hasAnyChar || c == u'?';
            current.chars.push_back(c);
        }
    }
    segments_.push_back(std::move(current));
}

bool WildcardPattern::segmentMatchesAt(const Segment& seg, std::u16string_view text,
                                       std::size_t at) {
    const auto n = seg.chars.size();
    if (!seg.hasAnyChar)
        return text.compare(at, n, seg.chars) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t p = seg.chars[i];
        if (p != u'?' && p != text[at + i])
            return false;
    }
    return true;
}

// The first position in [from, limit - size] where seg matches, or npos.
std::size_t WildcardPattern::findSegment(const Segment& seg, std::u16string_view text,
                                         std::size_t from, std::size_t limit) {
    const auto n = seg.chars.size();
    if (limit < from || limit - from < n)
        return std::u16string_view::npos;
    if (!seg.hasAnyChar) {
        const auto pos = text.substr(0, limit).find(seg.chars, from);
        return pos;
    }
    for (std::size_t at = from; at + n <= limit; ++at)
        if (segmentMatchesAt(seg, text, at))
            return at;
    return std::u16string_view::npos;
}

bool WildcardPattern::matches(std::u16string_view rawText) const {
    const auto text = upToNul(rawText);
    const Segment& first = segments_.front();
    if (!hasStar_)
        return text.size() == first.chars.size() && segmentMatchesAt(first, text, 0);

    const Segment& last = segments_.back();
    if (text.size() < first.chars.size() + last.chars.size())
        return false;
    if (!segmentMatchesAt(first, text, 0))
        return false;
    const std::size_t end = text.size() - last.chars.size();
    if (!segmentMatchesAt(last, text, end))
        return false;

    // Leftmost placement of each middle piece is never worse than a later one.
    std::size_t pos = first.chars.size();
    for (std::size_t i = 1; i + 1 < segments_.size(); ++i) {
        const Segment& seg = segments_[i];
        const auto at = findSegment(seg, text, pos, end);
        if (at == std::u16string_view::npos)
            return false;
        pos = at + seg.chars.size();
    }
    return true;
}

std::u16string_view WildcardPattern::requiredLiteral() const {
    std::u16string_view best;
    for (const Segment& seg : segments_) {
        const std::u16string_view chars = seg.chars;
        for (std::size_t at = 0; at < chars.size();) {
            const std::size_t end = std::min(chars.find(u'?', at), chars.size());
            if (end - at > best.size())
                best = chars.substr(at, end - at);
            at = end + 1;
        }
    }
    return best;
}

bool WildcardPattern::isLiteralAnywhere() const {
    return segments_.size() == 3 && segments_[0].chars.empty() && segments_[2].chars.empty() &&
           !segments_[1].chars.empty() && !segments_[1].hasAnyChar;
}

bool IsWildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    return WildcardPattern(pattern).matches(text);
}

} // namespace velmora::search
