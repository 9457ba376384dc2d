#include "HostsSearch.h"

#include "VectorClones.h"
#include "ZiFuChuanSouSuo.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t kBlock = 64;

// Candidates for the first and last character of a literal: up to four code units each.
struct Anchors {
    char16_t first[4];
    char16_t last[4];
    std::size_t distance; // from the first character to the last
};

// Skips whole blocks in which no place has both anchors; returns where the first block with a
// candidate starts, or a place less than a block before last.
VELMORA_VECTOR_CLONES
std::size_t skipQuietBlocks(const char16_t* text, std::size_t i, std::size_t last,
                            const Anchors& anchors) {
    const char16_t a0 = anchors.first[0], a1 = anchors.first[1], a2 = anchors.first[2],
                   a3 = anchors.first[3];
    const char16_t b0 = anchors.last[0], b1 = anchors.last[1], b2 = anchors.last[2],
                   b3 = anchors.last[3];
    for (; i <= last && last - i >= kBlock; i += kBlock) {
        const char16_t* t = text + i;
        const char16_t* u = t + anchors.distance;
        unsigned hits = 0;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const char16_t c = t[k], d = u[k];
            hits |= static_cast<unsigned>((c == a0) | (c == a1) | (c == a2) | (c == a3)) &
                    static_cast<unsigned>((d == b0) | (d == b1) | (d == b2) | (d == b3));
        }
        if (hits)
            return i;
    }
    return i;
}

// Finds, across all lines at once, the places where a literal appears ignoring case: a quick
// test of its first and last characters over whole blocks, then a check of the rest.
class FoldedLiteralFinder {
public:
    FoldedLiteralFinder(std::u16string_view literal, const LowerCaseMap& lower)
        : literal_(literal), lower_(lower) {
        first_ = preimages(literal.front());
        second_ = preimages(literal.back());
    }

    // The first place at or after from, or npos.
    std::size_t find(std::u16string_view text, std::size_t from) const {
        const std::size_t n = literal_.size();
        if (text.size() < n)
            return std::u16string_view::npos;
        const std::size_t last = text.size() - n; // the last place a match can start
        std::size_t i = from;
        const bool blocks = first_.fast && second_.fast;
        const Anchors anchors{
            {first_.units[0], first_.units[1], first_.units[2], first_.units[3]},
            {second_.units[0], second_.units[1], second_.units[2], second_.units[3]},
            n - 1};
        while (i <= last) {
            if (blocks)
                i = skipQuietBlocks(text.data(), i, last, anchors);
            const std::size_t stop = std::min(last + 1, i + kBlock);
            for (; i < stop; ++i)
                if (matchesAt(text, i))
                    return i;
        }
        return std::u16string_view::npos;
    }

private:
    struct Preimages {
        std::array<char16_t, 4> units{};
        bool fast = false; // all of them fit in units
        bool contains(char16_t c) const {
            return (c == units[0]) | (c == units[1]) | (c == units[2]) | (c == units[3]);
        }
    };

    Preimages preimages(char16_t target) const {
        Preimages p;
        std::size_t count = 0;
        for (std::size_t c = 0; c < lower_.size(); ++c)
            if (lower_[c] == target && count++ < p.units.size())
                p.units[count - 1] = static_cast<char16_t>(c);
        for (std::size_t k = std::min<std::size_t>(count, 4); k < 4 && count > 0; ++k)
            p.units[k] = p.units[0];
        p.fast = count > 0 && count <= p.units.size();
        return p;
    }

    bool matchesAt(std::u16string_view text, std::size_t at) const {
        for (std::size_t k = 0; k < literal_.size(); ++k)
            if (lower_[text[at + k]] != literal_[k])
                return false;
        return true;
    }

    std::u16string_view literal_;
    const LowerCaseMap& lower_;
    Preimages first_, second_;
};

} // namespace

std::vector<std::size_t> searchLines(const HostsLines& lines, std::u16string_view keyword,
                                     const LowerCaseMap& lower) {
    std::u16string pattern;
    lowerInto(std::u16string(u"*").append(keyword).append(u"*"), lower, pattern);
    const WildcardPattern compiled(pattern);

    std::vector<std::size_t> found;
    std::u16string lowered;
    const auto test = [&](std::size_t i) {
        lowerInto(lines.line(i), lower, lowered);
        if (compiled.matches(lowered))
            found.push_back(i);
    };

    // A single character is in too many lines to be worth looking for first.
    const std::u16string_view literal = compiled.requiredLiteral();
    if (literal.size() < 2) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            test(i);
        return found;
    }
    // Only lines that hold the literal can match; the rest are never looked at one by one.
    const FoldedLiteralFinder finder(literal, lower);
    const std::u16string_view text = lines.allText();
    std::size_t line = 0;
    for (std::size_t at = finder.find(text, 0); at != std::u16string_view::npos;) {
        line = lines.lineOfChar(at, line);
        const std::size_t end = lines.lineStart(line + 1);
        if (at + literal.size() <= end) {
            test(line);
            at = finder.find(text, end);
        } else {
            at = finder.find(text, at + 1); // it ran into the next line
        }
    }
    return found;
}
