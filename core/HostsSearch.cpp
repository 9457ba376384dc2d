#include "HostsSearch.h"

#include "HostsEditing.h"
#include "KeptThreads.h"

#include "Marks.h"
#include "Utf8.h"
#include "VectorClones.h"
#include "ZiFuChuanSouSuo.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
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

// The units that fold to each character of a literal (its forms: K, k and the Kelvin sign for
// k), found in one pass over the table, whatever the literal's length.
class FoldForms {
public:
    static constexpr std::size_t kMost = 4; // kept; count says how many there are

    struct Forms {
        char16_t units[kMost];
        std::size_t count = 0;
    };

    FoldForms(std::u16string_view literal, const LowerCaseMap& lower)
        : distinct_(literal.begin(), literal.end()) {
        std::sort(distinct_.begin(), distinct_.end());
        distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
        forms_.resize(distinct_.size());
        std::bitset<65536> inLiteral;
        for (const char16_t c : distinct_)
            inLiteral.set(c);
        for (std::size_t u = 0; u < lower.size(); ++u)
            if (inLiteral.test(lower[u])) {
                Forms& f = forms_[slot(lower[u])];
                if (f.count < kMost)
                    f.units[f.count] = static_cast<char16_t>(u);
                ++f.count;
            }
    }

    const Forms& of(char16_t c) const { return forms_[slot(c)]; }

private:
    std::size_t slot(char16_t c) const {
        return static_cast<std::size_t>(std::lower_bound(distinct_.begin(), distinct_.end(), c) -
                                        distinct_.begin());
    }

    std::vector<char16_t> distinct_;
    std::vector<Forms> forms_;
};

// The forms of a character as at most two tests; nothing when they need more.
std::optional<Anchor> anchorFor(const FoldForms::Forms& forms) {
    if (forms.count > 3)
        return std::nullopt;
    const char16_t* const units = forms.units;
    const std::size_t count = forms.count;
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

// A test's outcome as a bit, so that two are combined without the branch && would make.
inline unsigned bit(bool passed) {
    return static_cast<unsigned>(passed);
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
            hits |= static_cast<std::uint16_t>(bit(passes<TwoTests>(first, t[k])) &
                                               bit(passes<TwoTests>(lastChar, u[k])));
        if (hits) {
            for (std::size_t k = 0; k < kBlock; ++k)
                flags[k] = static_cast<std::uint8_t>(bit(passes<TwoTests>(first, t[k])) &
                                                     bit(passes<TwoTests>(lastChar, u[k])));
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
    FoldedLiteralFinder(std::u16string_view literal, const LowerCaseMap& lower,
                        const FoldForms& forms)
        : literal_(literal), lower_(lower) {
        // The outermost characters that one test each covers, else the outermost ones.
        const auto oneTest = [&](std::size_t at) {
            const std::optional<Anchor> a = anchorFor(forms.of(literal[at]));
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
        } else if ((a = anchorFor(forms.of(literal.front()))) &&
                   (b = anchorFor(forms.of(literal.back())))) {
            anchors_ = Anchors{*a, *b, 0, literal.size() - 1};
            blocks_ = true;
            twoTests_ = true;
        }
    }

    std::size_t size() const { return literal_.size(); }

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

// A run of the literal looked for in the file's own bytes, without decoding them: byte k of a
// place passes when (byte | mask[k]) == value[k]. Only characters whose every form is known
// by its bytes alone go into it, so every line that holds the literal holds the run.
struct ByteNeedle {
    std::string value, mask;
    std::size_t runFirst = 0, runEnd = 0; // the run's characters in the literal
    // In UTF-8, every form of each character of the literal as its bytes, so that a place of the
    // run tells whether the literal is there; empty when a character has a form that is no
    // character of its own (a lone surrogate) or more forms than are kept.
    std::vector<std::vector<std::string>> forms;
};

// Where the first and the last byte of the needle pass, for 64 places at once.
constexpr std::size_t kByteBlock = 64;

struct ByteAnchors {
    unsigned char firstMask, firstValue, lastMask, lastValue;
    std::size_t distance;
};

inline bool passesByte(unsigned char mask, unsigned char value, unsigned char b) {
    return (b | mask) == value;
}

// As candidateBlock, over bytes.
VELMORA_VECTOR_CLONES
std::size_t nextCandidateByteBlockLoop(const unsigned char* text, std::size_t i, std::size_t last,
                                       const ByteAnchors& a, std::uint8_t* flags) {
    const unsigned char fm = a.firstMask, fv = a.firstValue, lm = a.lastMask, lv = a.lastValue;
    for (; i <= last && last - i >= kByteBlock; i += kByteBlock) {
        const unsigned char* t = text + i;
        const unsigned char* u = t + a.distance;
        unsigned char hits = 0;
        for (std::size_t k = 0; k < kByteBlock; ++k)
            hits |= static_cast<unsigned char>(bit(passesByte(fm, fv, t[k])) &
                                               bit(passesByte(lm, lv, u[k])));
        if (hits) {
            for (std::size_t k = 0; k < kByteBlock; ++k)
                flags[k] = static_cast<std::uint8_t>(bit(passesByte(fm, fv, t[k])) &
                                                     bit(passesByte(lm, lv, u[k])));
            return i;
        }
    }
    return i;
}
VELMORA_VECTOR_CHOICE(std::size_t, nextCandidateByteBlock, nextCandidateByteBlockLoop,
                      (const unsigned char* text, std::size_t i, std::size_t last,
                       const ByteAnchors& a, std::uint8_t* flags),
                      (text, i, last, a, flags))

class ByteNeedleFinder {
public:
    explicit ByteNeedleFinder(ByteNeedle needle) : needle_(std::move(needle)) {
        const std::string &value = needle_.value, &mask = needle_.mask;
        const std::size_t n = value.size();
        anchors_ = {static_cast<unsigned char>(mask[0]), static_cast<unsigned char>(value[0]),
                    static_cast<unsigned char>(mask[n - 1]),
                    static_cast<unsigned char>(value[n - 1]), n - 1};
    }

    std::size_t size() const { return needle_.value.size(); }
    bool knowsTheLiteral() const { return !needle_.forms.empty(); }

    // Given a place of the run in a line's text [lineStart, lineEnd), where the literal that the
    // run is part of starts, or npos when the bytes around the run are not the literal's.
    std::size_t literalAround(const unsigned char* text, std::size_t lineStart, std::size_t lineEnd,
                              std::size_t at) const {
        const auto& forms = needle_.forms;
        const auto isAt = [&](const std::string& form, std::size_t where) {
            return std::memcmp(text + where, form.data(), form.size()) == 0;
        };
        std::size_t end = at + size();
        for (std::size_t k = needle_.runEnd; k < forms.size(); ++k) {
            const auto it = std::find_if(forms[k].begin(), forms[k].end(), [&](const auto& f) {
                return f.size() <= lineEnd - end && isAt(f, end);
            });
            if (it == forms[k].end())
                return std::string_view::npos;
            end += it->size();
        }
        std::size_t start = at;
        for (std::size_t k = needle_.runFirst; k-- > 0;) {
            const auto it = std::find_if(forms[k].begin(), forms[k].end(), [&](const auto& f) {
                return f.size() <= start - lineStart && isAt(f, start - f.size());
            });
            if (it == forms[k].end())
                return std::string_view::npos;
            start -= it->size();
        }
        return start;
    }

    // The first place in bytes [from, to) where the needle passes whole, or npos.
    std::size_t find(const unsigned char* text, std::size_t from, std::size_t to) const {
        const std::size_t n = size();
        if (to < from || to - from < n)
            return std::string_view::npos;
        const std::size_t last = to - n;
        std::size_t i = from;
        alignas(64) std::uint8_t flags[kByteBlock];
        while (i <= last && last - i >= kByteBlock) {
            i = nextCandidateByteBlock(text, i, last, anchors_, flags);
            if (i > last || last - i < kByteBlock)
                break;
            for (std::uint64_t bits = packMarks(flags); bits != 0; bits &= bits - 1) {
                const std::size_t at = i + std::countr_zero(bits);
                if (passesAt(text, at))
                    return at;
            }
            i += kByteBlock;
        }
        for (; i <= last; ++i)
            if (passesAt(text, i))
                return i;
        return std::string_view::npos;
    }

private:
    bool passesAt(const unsigned char* text, std::size_t at) const {
        for (std::size_t k = 0; k < needle_.value.size(); ++k)
            if (!passesByte(static_cast<unsigned char>(needle_.mask[k]),
                            static_cast<unsigned char>(needle_.value[k]), text[at + k]))
                return false;
        return true;
    }

    ByteNeedle needle_;
    ByteAnchors anchors_{};
};

// The longest run of the literal whose characters the file's bytes show as they are: in a text
// of one byte a unit where ASCII is itself, an ASCII character whose forms are all ASCII (at most
// two, a bit apart: A and a); in UTF-8 also a character with no other form (every Chinese one),
// as its UTF-8 bytes. Nothing when no such run has two bytes.
std::optional<ByteNeedle> byteNeedleFor(std::u16string_view literal, const FoldForms& folds,
                                        bool utf8) {
    using Forms = FoldForms::Forms;
    constexpr std::size_t kMostForms = FoldForms::kMost;
    const auto formsOf = [&](std::size_t k) -> const Forms& { return folds.of(literal[k]); };
    const auto isSurrogate = [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; };
    // The bytes of character k as the run holds them, or false when they are not one test a byte.
    const auto runBytesOf = [&](std::size_t k, std::string& value, std::string& mask) {
        const Forms& f = formsOf(k);
        if (f.count == 0 || f.count > 2)
            return false;
        for (std::size_t j = 0; j < f.count; ++j)
            if (f.units[j] == u'\r' || f.units[j] == u'\n')
                return false; // never in a line's text
        const char16_t a = f.units[0], b = f.units[f.count - 1];
        if (a < 0x80 && b < 0x80) {
            if (a != b && !std::has_single_bit(static_cast<unsigned>(a ^ b)))
                return false;
            value.push_back(static_cast<char>(a | b));
            mask.push_back(static_cast<char>(a ^ b));
            return true;
        }
        if (!utf8 || f.count != 1 || isSurrogate(a))
            return false;
        std::string bytes;
        encodeUtf8(std::u16string_view(&a, 1), bytes);
        value += bytes;
        mask.append(bytes.size(), '\0');
        return true;
    };
    ByteNeedle best, current;
    for (std::size_t k = 0; k <= literal.size(); ++k) {
        if (k < literal.size() && runBytesOf(k, current.value, current.mask))
            continue;
        current.runEnd = k;
        if (current.value.size() > best.value.size())
            best = current;
        current = ByteNeedle{};
        current.runFirst = k + 1;
    }
    if (best.value.size() < 2)
        return std::nullopt;
    if (!utf8)
        return best;
    for (std::size_t k = 0; k < literal.size(); ++k) {
        const Forms& f = formsOf(k);
        std::vector<std::string> bytes;
        for (std::size_t j = 0; j < std::min(f.count, kMostForms); ++j) {
            if (isSurrogate(f.units[j]) || f.count > kMostForms) {
                best.forms.clear();
                return best;
            }
            encodeUtf8(std::u16string_view(&f.units[j], 1), bytes.emplace_back());
        }
        best.forms.push_back(std::move(bytes));
    }
    return best;
}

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

// How a search looks through the file's own bytes, without decoding them, where it can: for a
// needle in a text of one byte a unit, or for the literal in UTF-16 in the machine's own order.
// A place found there says that a line may match.
struct InFileBytes {
    std::optional<ByteNeedleFinder> bytes;
    const FoldedLiteralFinder* units = nullptr;

    bool usable() const { return bytes || units; }
};

// Walks the places of raw's needle in the file's lines [first, end), first to last: for the line
// k a place falls in, onLine(k, start, literal) is told where the line's text starts and where
// the literal starts there (or the place itself, where the bytes around it cannot tell), and
// says whether to go on, from the next line. A line that holds the literal is always met.
template <class OnLine>
void walkFileBytes(const HostsLines& lines, std::size_t first, std::size_t end,
                   const InFileBytes& raw, OnLine&& onLine) {
    const std::string_view bytes = lines.fileBytes();
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t to = lines.fileLineEnd(end - 1);
    const std::size_t unit = raw.units ? 2 : 1;
    const std::u16string_view units =
        raw.units ? std::u16string_view(reinterpret_cast<const char16_t*>(bytes.data()), to / 2)
                  : std::u16string_view();
    const std::size_t n = unit * (raw.units ? raw.units->size() : raw.bytes->size());
    constexpr auto npos = std::string_view::npos;
    const auto findFrom = [&](std::uint64_t from) -> std::uint64_t {
        if (!raw.units)
            return raw.bytes->find(data, from, to);
        const std::size_t at = raw.units->find(units, from / 2);
        return at == npos ? npos : at * 2;
    };
    const auto literalAt = [&](std::uint64_t start, std::uint64_t end, std::uint64_t at) {
        return raw.units || !raw.bytes->knowsTheLiteral()
                   ? at
                   : raw.bytes->literalAround(data, start, end, at);
    };
    std::size_t k = first;
    for (std::uint64_t at = findFrom(lines.fileTextStart(first)); at != npos;) {
        // The line the place is in, if any: the bytes of lines removed lie between the lines.
        k = lines.fileLineAt(at, k, end);
        const std::uint64_t start = lines.fileTextStart(k), textEnd = lines.fileTextEnd(k);
        if (at < start || at + n > textEnd) {
            // Past the last place the line's text has room for: the next line is next, however
            // many bytes of lines removed lie between.
            if (at >= start && k + 1 == end)
                return;
            at = findFrom(at < start ? at + unit : lines.fileTextStart(k + 1));
            continue;
        }
        const std::uint64_t literal = literalAt(start, textEnd, at);
        if (literal == npos) {
            at = findFrom(at + unit);
            continue;
        }
        if (!onLine(k, start, literal) || k + 1 == end)
            return;
        at = findFrom(lines.fileTextStart(k + 1));
    }
}

// What a thread keeps for its next search, given back after one where a giant line (tens of
// megabytes, all of it on one line) made it that big: each thread would keep a copy of its own.
class KeptSmall {
public:
    KeptSmall(std::u16string& a, std::u16string& b) : a_(a), b_(b) {}
    ~KeptSmall() {
        for (std::u16string* text : {&a_, &b_})
            if (text->capacity() > kKeptUnits)
                std::u16string().swap(*text);
    }
    KeptSmall(const KeptSmall&) = delete;
    KeptSmall& operator=(const KeptSmall&) = delete;

private:
    static constexpr std::size_t kKeptUnits = std::size_t{1} << 20;
    std::u16string& a_;
    std::u16string& b_;
};

// The matching lines among the file's lines [first, end), looked for in the file's bytes: only
// the lines a place falls in are decoded, or, when a place is the literal of a plain keyword,
// not even they.
void searchFileBytes(const HostsLines& lines, std::size_t first, std::size_t end,
                     const InFileBytes& raw, const search::WildcardPattern& compiled,
                     const LowerCaseMap& lower, FoundLines& found) {
    thread_local std::u16string line, lowered;
    const KeptSmall kept{line, lowered};
    const std::string_view bytes = lines.fileBytes();
    const auto nulBetween = [&](std::uint64_t from, std::uint64_t at) {
        if (raw.units)
            return std::u16string_view(reinterpret_cast<const char16_t*>(bytes.data()) + from / 2,
                                       (at - from) / 2)
                       .find(u'\0') != std::u16string_view::npos;
        return std::memchr(bytes.data() + from, 0, at - from) != nullptr;
    };
    const bool anywhere =
        (raw.units || raw.bytes->knowsTheLiteral()) && compiled.isLiteralAnywhere();
    walkFileBytes(lines, first, end, raw,
                  [&](std::size_t k, std::uint64_t start, std::uint64_t literal) {
                      bool matches;
                      if (anywhere) {
                          // The first place in the line: with no NUL before it, the line matches.
                          matches = !nulBetween(start, literal);
                      } else {
                          lines.lineInto(k, line);
                          lowerInto(line, lower, lowered);
                          matches = compiled.matches(lowered);
                      }
                      if (matches)
                          found.set(k);
                      return true;
                  });
}

// How the file's bytes can be looked through for literal (lowered); nothing usable when they
// cannot.
InFileBytes inFileBytes(const HostsLines& lines, std::u16string_view literal,
                        const FoldForms& forms, const FoldedLiteralFinder* finder) {
    InFileBytes raw;
    const TextEncoding encoding = lines.encoding();
    const bool utf8 = isUtf8(encoding, lines.codePage());
    if (!isUtf16(encoding) && (utf8 || lines.codePage().asciiIsItself)) {
        // In a code page of two bytes a character, a place may be the second half of one: the
        // line is then always tested.
        if (std::optional<ByteNeedle> needle = byteNeedleFor(literal, forms, utf8))
            raw.bytes.emplace(std::move(*needle));
    } else if (finder && isUtf16(encoding) &&
               (encoding == TextEncoding::Utf16BE) == (std::endian::native == std::endian::big) &&
               reinterpret_cast<std::uintptr_t>(lines.fileBytes().data()) % alignof(char16_t) ==
                   0) {
        raw.units = finder; // the file's units are the decoded text
    }
    return raw;
}

// The matching lines among lines [first, end), set in found.
void searchRange(const HostsLines& lines, std::size_t first, std::size_t end,
                 const search::WildcardPattern& compiled, const FoldedLiteralFinder* finder,
                 const InFileBytes& raw, const LowerCaseMap& lower, FoundLines& found) {
    const std::size_t fileEnd = std::min(end, lines.fileLineCount());
    if (raw.usable() && first < fileEnd) {
        searchFileBytes(lines, first, fileEnd, raw, compiled, lower, found);
        first = fileEnd;
    }
    // Kept on each thread for the next search: fresh memory costs more than the search.
    thread_local DecodedLines piece;
    thread_local std::u16string lowered;
    const KeptSmall kept{piece.text, lowered};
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
    const FoldForms forms(literal, lower);
    std::optional<FoldedLiteralFinder> finder;
    if (literal.size() >= 2)
        finder.emplace(literal, lower, forms);
    const FoldedLiteralFinder* find = finder ? &*finder : nullptr;

    const InFileBytes raw = inFileBytes(lines, literal, forms, find);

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
        searchRange(lines, bounds[p], bounds[p + 1], compiled, find, raw, lower, found);
    });
    found.count();
    return found;
}

std::optional<std::size_t> findLineIgnoringCase(const HostsLines& lines, std::u16string_view text,
                                                const LowerCaseMap& lower) {
    std::u16string lowered, line;
    lowerInto(text, lower, lowered);
    const FoldForms forms(lowered, lower);
    std::optional<FoldedLiteralFinder> finder;
    if (lowered.size() >= 2)
        finder.emplace(lowered, lower, forms);
    const InFileBytes raw = inFileBytes(lines, lowered, forms, finder ? &*finder : nullptr);
    std::size_t from = 0;
    std::optional<std::size_t> found;
    // A line the same as text holds it: only the lines the bytes show it in are compared.
    if (raw.usable() && lines.fileLineCount() != 0) {
        walkFileBytes(lines, 0, lines.fileLineCount(), raw,
                      [&](std::size_t k, std::uint64_t, std::uint64_t) {
                          lines.lineInto(k, line);
                          if (equalIgnoringCase(line, text, lower))
                              found = k;
                          return !found;
                      });
        if (found)
            return found;
        from = lines.fileLineCount();
    }
    DecodedLines piece;
    for (std::size_t at = from; at < lines.size();) {
        at = lines.decodeLines(at, lines.size(), std::size_t{1} << 15, piece);
        for (std::size_t k = 0; k < piece.count(); ++k)
            if (equalIgnoringCase(piece.line(k), text, lower))
                return piece.first + k;
    }
    return std::nullopt;
}

} // namespace velmora::core
