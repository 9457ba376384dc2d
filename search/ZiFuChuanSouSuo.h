// Wildcard matching of UTF-16 text: "*" stands for any run of characters, "?" for exactly one.
// Comparison is by exact code unit; a NUL ends the text or the pattern.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::search {

// A pattern prepared once, to be matched against many texts.
// Matching takes time at most proportional to text length times pattern length and uses no
// recursion, so any pattern a user types is safe on any line.
class WildcardPattern {
public:
    explicit WildcardPattern(std::u16string_view pattern);

    bool matches(std::u16string_view text) const;

    // The longest run of plain characters that every matching text must contain; empty when
    // the pattern has none. Lets a caller skip texts that cannot match.
    std::u16string_view requiredLiteral() const;

    // True when a text matches exactly when it holds requiredLiteral() before its first NUL
    // (a plain keyword between stars), so a caller that found the literal needs no more test.
    bool isLiteralAnywhere() const;

private:
    struct Segment {
        std::u16string chars; // '?' stands for any one character
        bool hasAnyChar = false;
    };

    static bool segmentMatchesAt(const Segment& seg, std::u16string_view text, std::size_t at);
    static std::size_t findSegment(const Segment& seg, std::u16string_view text, std::size_t from,
                                   std::size_t limit);

    // Pieces between stars. With no star the single segment must equal the whole text.
    std::vector<Segment> segments_;
    bool hasStar_ = false;
};

// True when text matches pattern.
bool IsWildcardMatch(std::u16string_view text, std::u16string_view pattern);

} // namespace velmora::search
