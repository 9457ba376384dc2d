#include "HostsSearch.h"

#include "KeptThreads.h"

#include "Marks.h"
#include "VectorClones.h"
#include "ZiFuChuanSouSuo.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::core {

namespace {

constexpr std::size_t kBlock = 128; // a multiple of 64, for packMarks

// A quick test of one character of the literal on raw text: a unit passes when
// (unit | mask[k]) == value[k] for either k. A pair whose units differ in one bit (A and a, Σ and
// σ) costs one test, so a letter and one more unit that folds to it (K, k and the Kelvin sign)
// fit in two.
struct Anchor {
    char16_t mask[2];
    char16_t value[2];
};

// The quick tests for two characters of the literal, as far apart as can be.
struct Anchors {
    Anchor first, last;
    std::size_t offset;   // of the first in the literal
    std::size_t distance; // from the first to the last
};

// The units that fold to target, as at most two tests; nothing when they need more.
std::optional<Anchor> anchorFor(char16_t target, const LowerCaseMap& lower) {
    char16_t units[3];
    std::size_t count = 0;
    for (std::size_t c = 0; c < lower.size(); ++c)
        if (lower[c] == target) {
            if (count == 3)
                return std::nullopt;
            units[count++] = static_cast<char16_t>(c);
        }
    Anchor a{};
    std::size_t tests = 0;
    bool used[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
        if (used[i])
            continue;
        if (tests == 2)
            return std::nullopt;
        used[i] = true;
        char16_t mask = 0, value = units[i];
        for (std::size_t j = i + 1; j < count; ++j)
            if (!used[j] && std::has_single_bit(static_cast<unsigned>(units[i] ^ units[j]))) {
                used[j] = true;
                mask = units[i] ^ units[j];
                value = units[i] | units[j];
                break;
            }
        a.mask[tests] = mask;
        a.value[tests] = value;
        ++tests;
    }
    if (tests == 0)
        return std::nullopt;
    if (tests == 1) {
        a.mask[1] = a.mask[0];
        a.value[1] = a.value[0];
    }
    return a;
}

template <bool TwoTests> inline bool passes(const Anchor& a, char16_t c) {
    bool p = (c | a.mask[0]) == a.value[0];
    if constexpr (TwoTests)
        p = p | ((c | a.mask[1]) == a.value[1]);
    return p;
}

// The first whole block at or after i (while one fits before last) with a place that passes
// both anchors; flags then marks those places with 1. Returns where that block starts, or where
// the whole blocks end.
template <bool TwoTests>
inline std::size_t candidateBlock(const char16_t* text, std::size_t i, std::size_t last,
                                  const Anchors& anchors, std::uint8_t* flags) {
    const Anchor first = anchors.first, lastChar = anchors.last;
    for (; i <= last && last - i >= kBlock; i += kBlock) {
        const char16_t* t = text + i + anchors.offset;
        const char16_t* u = t + anchors.distance;
        std::uint16_t hits = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            hits |= static_cast<std::uint16_t>(passes<TwoTests>(first, t[k]) &
                                               passes<TwoTests>(lastChar, u[k]));
        if (hits) {
            for (std::size_t k = 0; k < kBlock; ++k)
                flags[k] = static_cast<std::uint8_t>(passes<TwoTests>(first, t[k]) &
                                                     passes<TwoTests>(lastChar, u[k]));
            return i;
        }
    }
    return i;
}

VELMORA_VECTOR_CLONES
std::size_t nextCandidateBlockLoop(const char16_t* text, std::size_t i, std::size_t last,
                                   const Anchors& anchors, bool twoTests, std::uint8_t* flags) {
    return twoTests ? candidateBlock<true>(text, i, last, anchors, flags)
                    : candidateBlock<false>(text, i, last, anchors, flags);
}
VELMORA_VECTOR_CHOICE(std::size_t, nextCandidateBlock, nextCandidateBlockLoop,
                      (const char16_t* text, std::size_t i, std::size_t last,
                       const Anchors& anchors, bool twoTests, std::uint8_t* flags),
                      (text, i, last, anchors, twoTests, flags))

// Finds, across all lines at once, the places where a literal appears ignoring case: a quick
// test of two of its characters over whole blocks, then a check of the places it lets through.
class FoldedLiteralFinder {
public:
    FoldedLiteralFinder(std::u16string_view literal, const LowerCaseMap& lower)
        : literal_(literal), lower_(lower) {
        // The outermost characters that one test each covers, else the outermost ones.
        const auto oneTest = [&](std::size_t at) {
            const std::optional<Anchor> a = anchorFor(literal[at], lower);
            return a && !twoTestsNeeded(*a) ? a : std::nullopt;
        };
        std::size_t first = 0, last = literal.size() - 1;
        std::optional<Anchor> a, b;
        for (; first < last && !(a = oneTest(first)); ++first) {
        }
        for (; last > first && !(b = oneTest(last)); --last) {
        }
        if (a && b) {
            anchors_ = Anchors{*a, *b, first, last - first};
            blocks_ = true;
        } else if ((a = anchorFor(literal.front(), lower)) &&
                   (b = anchorFor(literal.back(), lower))) {
            anchors_ = Anchors{*a, *b, 0, literal.size() - 1};
            blocks_ = true;
            twoTests_ = true;
        }
    }

    // The first place at or after from, or npos.
    std::size_t find(std::u16string_view text, std::size_t from) const {
        const std::size_t n = literal_.size();
        if (text.size() < n)
            return std::u16string_view::npos;
        const std::size_t last = text.size() - n; // the last place a match can start
        std::size_t i = from;
        if (blocks_) {
            alignas(64) std::uint8_t flags[kBlock];
            while (i <= last && last - i >= kBlock) {
                i = nextCandidateBlock(text.data(), i, last, anchors_, twoTests_, flags);
                if (i > last || last - i < kBlock)
                    break;
                for (std::size_t w = 0; w < kBlock; w += 64)
                    for (std::uint64_t bits = packMarks(flags + w); bits != 0; bits &= bits - 1) {
                        const std::size_t at = i + w + std::countr_zero(bits);
                        if (matchesAt(text, at))
                            return at;
                    }
                i += kBlock;
            }
        }
        for (; i <= last; ++i)
            if (matchesAt(text, i))
                return i;
        return std::u16string_view::npos;
    }

private:
    static bool twoTestsNeeded(const Anchor& a) {
        return a.mask[0] != a.mask[1] || a.value[0] != a.value[1];
    }

    bool matchesAt(std::u16string_view text, std::size_t at) const {
        for (std::size_t k = 0; k < literal_.size(); ++k)
            if (lower_[text[at + k]] != literal_[k])
                return false;
        return true;
    }

    std::u16string_view literal_;
    const LowerCaseMap& lower_;
    bool blocks_ = false, twoTests_ = false;
    Anchors anchors_{};
};

// How many units of text are decoded at a time for the search: small enough to stay in the
// processor's cache, big enough that a piece costs little more than its text.
constexpr std::size_t kPieceUnits = std::size_t{1} << 15;

// The matching lines in one decoded piece, set in found.
void searchPiece(const DecodedLines& piece, const search::WildcardPattern& compiled,
                 const FoldedLiteralFinder* finder, const LowerCaseMap& lower,
                 std::u16string& lowered, FoundLines& found) {
    const auto test = [&](std::size_t k) {
        lowerInto(piece.line(k), lower, lowered);
        if (compiled.matches(lowered))
            found.set(piece.first + k);
    };
    const std::size_t count = piece.count();
    if (!finder) {
        for (std::size_t k = 0; k < count; ++k)
            test(k);
        return;
    }
    // Only lines that hold the literal can match; the rest are never looked at one by one.
    const std::size_t n = compiled.requiredLiteral().size();
    const bool anywhere = compiled.isLiteralAnywhere();
    const std::u16string_view text = piece.text;
    std::size_t k = 0;
    for (std::size_t at = finder->find(text, piece.begins[0]); at != std::u16string_view::npos;) {
        // The line whose text or break holds at: the last one that starts at or before it.
        k = static_cast<std::size_t>(
                std::upper_bound(piece.begins.begin() + static_cast<std::ptrdiff_t>(k),
                                 piece.begins.end(), at) -
                piece.begins.begin()) -
            1;
        if (at + n <= piece.ends[k]) {
            // The first place in the line, so with no NUL before it the line matches.
            const std::size_t start = piece.begins[k];
            if (anywhere && text.substr(start, at - start).find(u'\0') == text.npos)
                found.set(piece.first + k);
            else
                test(k);
            if (k + 1 == count)
                break;
            at = finder->find(text, piece.begins[k + 1]);
        } else {
            at = finder->find(text, at + 1); // it ran past the line's text
        }
    }
}

// The matching lines among lines [first, end), set in found.
void searchRange(const HostsLines& lines, std::size_t first, std::size_t end,
                 const search::WildcardPattern& compiled, const FoldedLiteralFinder* finder,
                 const LowerCaseMap& lower, FoundLines& found) {
    // Kept on each thread for the next search: fresh memory costs more than the search.
    thread_local DecodedLines piece;
    thread_local std::u16string lowered;
    for (std::size_t at = first; at < end;) {
        at = lines.decodeLines(at, end, kPieceUnits, piece);
        searchPiece(piece, compiled, finder, lower, lowered, found);
    }
}

// Below this many bytes a second thread costs more than it saves.
constexpr std::size_t kBytesPerThread = std::size_t{1} << 21;

} // namespace

FoundLines searchLines(const HostsLines& lines, std::u16string_view keyword,
                       const LowerCaseMap& lower) {
    std::u16string pattern;
    lowerInto(std::u16string(u"*").append(keyword).append(u"*"), lower, pattern);
    const search::WildcardPattern compiled(pattern);

    // A single character is in too many lines to be worth looking for first.
    const std::u16string_view literal = compiled.requiredLiteral();
    std::optional<FoldedLiteralFinder> finder;
    if (literal.size() >= 2)
        finder.emplace(literal, lower);
    const FoldedLiteralFinder* find = finder ? &*finder : nullptr;

    // A big file is cut into runs of as many lines, searched side by side.
    const std::size_t total = lines.approximateBytes();
    // Asked once: on Windows it is a call into the system.
    static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts =
        std::min({cores, std::size_t{8}, std::max<std::size_t>(1, total / kBytesPerThread)});
    // Parts start on whole words of the results, so no two threads write the same word.
    std::vector<std::size_t> bounds{0};
    for (std::size_t p = 1; p < parts; ++p)
        bounds.push_back(lines.size() / parts * p / FoundLines::kWordLines *
                         FoundLines::kWordLines);
    bounds.push_back(lines.size());

    FoundLines found(lines.size());
    KeptThreads::shared().runParts(bounds.size() - 1, [&](std::size_t p) {
        searchRange(lines, bounds[p], bounds[p + 1], compiled, find, lower, found);
    });
    found.count();
    return found;
}

} // namespace velmora::core
