#include "WindowsCodePages.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::platform {

namespace {

constexpr char16_t kPlaceholderBase = 0xDC00;

bool isPlaceholder(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// How many bytes the character starting with lead takes, as the code page says.
std::size_t characterLength(unsigned codePage, unsigned char lead) {
    if (codePage == CP_UTF8)
        return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
}

// Narrowing without a best fit: a character with no exact form counts as a failure rather than
// becoming a look-alike or the default character.
bool narrow(unsigned codePage, std::u16string_view text, std::string& out) {
    if (text.empty())
        return true;
    if (text.size() > INT_MAX)
        return false;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const bool utf8 = codePage == CP_UTF8; // takes neither flag nor the default-character report
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* reportDefault = utf8 ? nullptr : &usedDefault;
    const int size =
        WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, reportDefault);
    if (size <= 0 || usedDefault)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    return WideCharToMultiByte(codePage, flags, wide, length, out.data() + at, size, nullptr,
                               reportDefault) == size &&
           !usedDefault;
}

// Widens bytes that must all be characters which narrow back to the very same bytes; on
// failure out is as it was.
bool widenExactly(unsigned codePage, std::string_view bytes, std::u16string& out,
                  std::string& check) {
    if (bytes.empty())
        return true;
    if (bytes.size() > INT_MAX)
        return false;
    const int length = static_cast<int>(bytes.size());
    const int size =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    const bool widened =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length,
                            reinterpret_cast<wchar_t*>(out.data() + at), size) == size;
    // Some code pages read two byte forms as one character; only one of them comes back.
    check.clear();
    if (widened && narrow(codePage, std::u16string_view(out).substr(at), check) && check == bytes)
        return true;
    out.resize(at);
    return false;
}

// What each character's bytes widen to, learnt at its first sight: a file that needs the slow
// path (a UTF-8 file with Chinese comments read in GBK or 1252, say) repeats the same few
// characters a million times, and each Win32 call costs many lookups.
class CharacterMemo {
public:
    explicit CharacterMemo(unsigned codePage) : codePage_(codePage), known_(256 + 65536) {}

    // Appends what bytes (one character as the code page cuts it) widen to exactly; false,
    // leaving out as it was, when they do not.
    bool widen(std::string_view bytes, std::u16string& out) {
        if (bytes.size() > 2)
            return widenExactly(codePage_, bytes, out, check_); // UTF-8 alone has such
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        Known& known = known_[bytes.size() == 1 ? byte(0) : 256 + (byte(0) << 8 | byte(1))];
        if (!known.learnt) {
            std::u16string one;
            known.learnt = true;
            known.valid = widenExactly(codePage_, bytes, one, check_) && one.size() <= 2;
            if (known.valid) {
                known.size = static_cast<unsigned char>(one.size());
                std::copy(one.begin(), one.end(), known.units);
            }
        }
        if (known.valid)
            out.append(known.units, known.size);
        return known.valid;
    }

private:
    struct Known {
        bool learnt = false;
        bool valid = false;
        unsigned char size = 0;
        char16_t units[2] = {};
    };
    unsigned codePage_;
    std::vector<Known> known_;
    std::string check_;
};

// How many bytes at the start are ASCII.
std::size_t asciiPrefix(std::string_view bytes) {
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= bytes.size(); i += sizeof word) {
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (word & 0x8080808080808080u)
            break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

// Character by character: what does not widen exactly is kept byte by byte as placeholders.
void widenKeepingStrays(unsigned codePage, std::string_view bytes, std::u16string& out) {
    CharacterMemo memo(codePage);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) { // the same in every ANSI code page
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        const std::size_t length = characterLength(codePage, lead);
        if (length <= bytes.size() - i && memo.widen(bytes.substr(i, length), out)) {
            i += length;
            continue;
        }
        out.push_back(static_cast<char16_t>(kPlaceholderBase + lead));
        ++i;
    }
}

} // namespace

// Asked of Win32 once for each code page in a row.
bool asciiIsItself(unsigned codePage) {
    static std::atomic<unsigned> known{0};
    if (known.load(std::memory_order_relaxed) == codePage)
        return true;
    std::u16string ascii(128, u'\0');
    std::string bytes(128, '\0');
    for (std::size_t i = 0; i < 128; ++i) {
        ascii[i] = static_cast<char16_t>(i);
        bytes[i] = static_cast<char>(i);
    }
    std::string narrowed;
    std::u16string widened(128, u'\0');
    const bool itself =
        narrow(codePage, ascii, narrowed) && narrowed == bytes &&
        MultiByteToWideChar(codePage, 0, bytes.data(), 128,
                            reinterpret_cast<wchar_t*>(widened.data()), 128) == 128 &&
        widened == ascii;
    if (itself)
        known.store(codePage, std::memory_order_relaxed);
    return itself;
}

unsigned ansiCodePageNumber() {
    return GetACP();
}

bool decodeCodePage(unsigned codePage, std::string_view bytes, std::u16string& out) {
    if (!IsValidCodePage(codePage))
        return false;
    // A file all ASCII, the most common hosts file, needs no Win32 call at all: a run of ASCII
    // ends before a lead byte, so what follows it is cut at a character's start.
    const std::size_t ascii = asciiIsItself(codePage) ? asciiPrefix(bytes) : 0;
    const std::size_t at = out.size();
    out.resize(at + ascii);
    for (std::size_t i = 0; i < ascii; ++i)
        out[at + i] = static_cast<char16_t>(bytes[i]);
    bytes.remove_prefix(ascii);
    std::string check;
    if (widenExactly(codePage, bytes, out, check))
        return true;
    // Something does not map: character by character, each character's bytes widened on
    // their own, which gives what widening them all at once would wherever that succeeds.
    widenKeepingStrays(codePage, bytes, out);
    return true;
}

bool encodeCodePage(unsigned codePage, std::u16string_view text, std::string& out) {
    // Most lines are ASCII alone: they need no Win32 call.
    if (asciiIsItself(codePage)) {
        std::size_t ascii = 0;
        while (ascii < text.size() && text[ascii] < 0x80)
            ++ascii;
        const std::size_t at = out.size();
        out.resize(at + ascii);
        for (std::size_t i = 0; i < ascii; ++i)
            out[at + i] = static_cast<char>(text[i]);
        text.remove_prefix(ascii);
    }
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A low surrogate that completes a pair is part of a character, not a kept byte.
        if (!isPlaceholder(text[i]) || (i > 0 && isHighSurrogate(text[i - 1])))
            continue;
        if (!narrow(codePage, text.substr(runStart, i - runStart), out))
            return false;
        out.push_back(static_cast<char>(text[i] - kPlaceholderBase));
        runStart = i + 1;
    }
    return narrow(codePage, text.substr(runStart), out);
}

// By number: CP_ACP itself is no valid code page to IsValidCodePage.
void decodeAnsi(std::string_view bytes, std::u16string& out) {
    if (decodeCodePage(GetACP(), bytes, out))
        return;
    // A code page with no table here: every byte beyond ASCII is kept as itself.
    for (const unsigned char c : bytes)
        out += c < 0x80 ? static_cast<char16_t>(c) : static_cast<char16_t>(0xDC00 + c);
}

bool encodeAnsi(std::u16string_view text, std::string& out) {
    return encodeCodePage(GetACP(), text, out);
}

core::AnsiCodePage ansiCodePage() {
    // In every ANSI code page, single- or double-byte, a byte below 0x40 is never the second
    // byte of a character, so a line feed always ends one.
    CPINFO info{};
    const bool doubleByte = GetCPInfo(GetACP(), &info) && info.MaxCharSize == 2;
    return {decodeAnsi, encodeAnsi, asciiIsItself(GetACP()), doubleByte};
}

} // namespace velmora::platform
