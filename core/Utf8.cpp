#include "Utf8.h"

#include "VectorClones.h"

#include <cstdint>

namespace velmora::core {

namespace {

// Widens the ASCII bytes at the start of p into w, whole blocks at once while they last;
// returns how many there were. ASCII runs dominate hosts files.
VELMORA_VECTOR_CLONES
std::size_t widenAsciiLoop(const unsigned char* p, std::size_t n, char16_t* w) {
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; n - i >= kBlock; i += kBlock) {
        unsigned char seen = 0;
        // ORing the whole block without an early exit lets the loop vectorize; the result reaches
        // 0x80 exactly when some byte is not ASCII. That block is then left to the bytewise loop
        // below, which stops at the byte itself.
        for (std::size_t k = 0; k < kBlock; ++k)
            seen |= p[i + k];
        if (seen >= 0x80)
            break;
        for (std::size_t k = 0; k < kBlock; ++k)
            w[i + k] = p[i + k];
    }
    for (; i < n && p[i] < 0x80; ++i)
        w[i] = p[i];
    return i;
}
VELMORA_VECTOR_CHOICE(std::size_t, widenAscii, widenAsciiLoop,
                      (const unsigned char* p, std::size_t n, char16_t* w), (p, n, w))

// The length of the valid UTF-8 sequence at p, or 0 when the byte at p must be escaped.
int validSequence(const unsigned char* p, const unsigned char* end) {
    const unsigned c = *p;
    std::uint32_t cp;
    int extra;
    std::uint32_t min;
    // 0xC0 and 0xC1 could only begin overlong forms, 0x80 to 0xBF only continue a sequence, and
    // 0xF5 upwards would pass 0x10FFFF, so none of them is taken as a first byte.
    if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F, extra = 1, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F, extra = 2, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
        return 0;
    }
    // The distance to end counts the first byte too: E4 BD at the very end leaves 2 bytes with
    // extra at 2, so the cut sequence is refused before p[2] is read.
    if (end - p <= extra)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        const unsigned cc = p[i];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // min refuses overlong forms: E0 80 80 yields 0, below 0x800. Encoded surrogates such as ED A0
    // 80, which yields 0xD800, are refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

// How many bytes at the start of p are ASCII, whole blocks at once while they last.
VELMORA_VECTOR_CLONES
std::size_t asciiPrefixLoop(const unsigned char* p, std::size_t n) {
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; n - i >= kBlock; i += kBlock) {
        unsigned char seen = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            seen |= p[i + k];
        if (seen >= 0x80)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}
VELMORA_VECTOR_CHOICE(std::size_t, asciiRun, asciiPrefixLoop,
                      (const unsigned char* p, std::size_t n), (p, n))

} // namespace

std::size_t asciiPrefix(const unsigned char* p, std::size_t n) {
    return asciiRun(p, n);
}

int longestUtf8Sequence(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    int longest = 1;
    while (p < end) {
        p += asciiRun(p, static_cast<std::size_t>(end - p));
        if (p == end)
            break;
        const int length = validSequence(p, end);
        if (length == 0)
            return 0;
        longest = length > longest ? length : longest;
        p += length;
    }
    return longest;
}

void decodeUtf8(std::string_view bytes, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    const auto start = out.size();
    out.resize(start + bytes.size()); // never more units than bytes
    char16_t* w = out.data() + start;
    while (p < end) {
        const std::size_t ascii = widenAscii(p, static_cast<std::size_t>(end - p), w);
        p += ascii;
        w += ascii;
        if (p == end)
            break;
        const unsigned c = *p;
        if (c < 0x80) {
            *w++ = static_cast<char16_t>(c);
            ++p;
            continue;
        }
        const int length = validSequence(p, end);
        if (length == 0) {
            *w++ = escapeByte(static_cast<unsigned char>(c));
            // Only this one byte is passed over, so the next is tried afresh: E4 41 becomes an
            // escaped E4 followed by a plain A.
            ++p;
            continue;
        }
        // The shift leaves the first byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for
        // 4. E4 BD A0 starts as 4, then becomes 0x13D and 0x4F60.
        std::uint32_t cp = c & (0x7F >> length);
        for (int i = 1; i < length; ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        p += length;
        if (cp >= 0x10000) {
            // Split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

std::size_t utf8SizeBound(std::u16string_view text) {
    std::size_t need = 0;
    for (char16_t c : text)
        need += c < 0x80 ? 1 : c < 0x800 ? 2 : 3; // a surrogate pair's 4 bytes fit in 3 + 3
    return need;
}

// w must have room for utf8SizeBound(text) bytes. Returns the place after the last byte written,
// or null on an unpaired surrogate, with the bytes before it already in the buffer.
char* writeUtf8(std::u16string_view text, char* w) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = text[i];
        if (c < 0x80) {
            *w++ = static_cast<char>(c);
            continue;
        }
        // Tested ahead of the surrogate check and the general encoding, so that an escaped unit
        // goes out as its single low byte.
        if (isEscapedByte(static_cast<char16_t>(c))) {
            *w++ = static_cast<char>(c & 0xFF);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 == n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return nullptr;
            // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // ++i steps over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // Each branch writes all but the final byte, which the line after them adds for every
        // length.
        if (c < 0x800) {
            *w++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (c >> 12));
            *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (c >> 18));
            *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return w;
}

bool encodeUtf8(std::u16string_view text, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + utf8SizeBound(text));
    char* end = writeUtf8(text, out.data() + start);
    if (!end) {
        out.resize(start);
        return false;
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return true;
}

} // namespace velmora::core
