#include "HostsEditing.h"

namespace velmora::core {

namespace {

std::u16string removeAll(std::u16string_view text, std::u16string_view fragment) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(fragment); at != std::u16string_view::npos;
         at = text.find(fragment, from)) {
        out.append(text.substr(from, at - from));
        from = at + fragment.size();
    }
    out.append(text.substr(from));
    return out;
}

bool isLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
           c == u'\u2028' || c == u'\u2029';
}

// A space a hosts file's readers do not split at: typed by a Chinese input method at full width
// (U+3000), or pasted from a web page (no-break spaces). Each becomes a plain space.
bool isWideSpace(char16_t c) {
    return c == u'\u00A0' || c == u'\u1680' || (c >= u'\u2000' && c <= u'\u200A') ||
           c == u'\u202F' || c == u'\u205F' || c == u'\u3000';
}

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || isLineBreak(c) || isWideSpace(c);
}

bool isAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// "scheme://…": a letter, then letters, digits, "+", "-" or ".", then "://".
std::size_t schemeEnd(std::u16string_view token) {
    const auto colon = token.find(u"://");
    if (colon == std::u16string_view::npos || colon == 0 || !isAsciiLetter(token[0]))
        return std::u16string_view::npos;
    for (std::size_t i = 1; i < colon; ++i) {
        const char16_t c = token[i];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return std::u16string_view::npos;
    }
    return colon + 3;
}

// The host a web address names: no scheme, user, port, path, query or fragment.
std::u16string_view hostOf(std::u16string_view address, std::size_t afterScheme) {
    std::u16string_view host = address.substr(afterScheme);
    host = host.substr(0, host.find_first_of(u"/?#"));
    if (const auto at = host.rfind(u'@'); at != std::u16string_view::npos)
        host.remove_prefix(at + 1);
    if (host.starts_with(u'[')) // an IPv6 address keeps its colons
        return host.substr(0, host.find(u']') + 1);
    if (const auto colon = host.rfind(u':'); colon != std::u16string_view::npos)
        host = host.substr(0, colon);
    return host;
}

// A single name such as "www.example.com": at least one dot between labels and a letter
// somewhere, so an address alone ("1.2.3.4") is not one.
bool isHostName(std::u16string_view text) {
    if (text.empty() || text.front() == u'.' || text.back() == u'.' ||
        text.find(u'.') == std::u16string_view::npos)
        return false;
    bool letter = false;
    for (const char16_t c : text) {
        const bool nonAscii = c >= 0x80;
        letter = letter || isAsciiLetter(c) || nonAscii;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && !nonAscii && c != u'-' && c != u'.' &&
            c != u'_')
            return false;
    }
    return letter;
}

// Each space-separated word written as a web address becomes the host it names.
std::u16string addressesToHosts(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (isSpace(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        const std::u16string_view word = text.substr(i, end - i);
        const std::size_t afterScheme = schemeEnd(word);
        out += afterScheme == std::u16string_view::npos ? word : hostOf(word, afterScheme);
        i = end;
    }
    return out;
}

} // namespace

std::u16string normalizeEntry(std::u16string_view text) {
    std::u16string out = removeAll(removeAll(addressesToHosts(text), u"http://"), u"/");
    std::size_t write = 0;
    for (std::size_t read = 0; read < out.size(); ++read) {
        const char16_t c = out[read];
        if (isWideSpace(c)) {
            out[write++] = u' ';
            continue;
        }
        if (!isLineBreak(c)) {
            out[write++] = c;
            continue;
        }
        out[write++] = u' ';
        if (c == u'\r' && read + 1 < out.size() && out[read + 1] == u'\n')
            ++read;
    }
    out.resize(write);
    // A bare host name blocks nothing: a hosts line needs an address first. Spaces around it,
    // as a paste brings them, stay where they are.
    const auto first = out.find_first_not_of(u" \t"), last = out.find_last_not_of(u" \t");
    if (first != std::u16string::npos &&
        isHostName(std::u16string_view(out).substr(first, last - first + 1)))
        out = std::u16string(kExampleEntry.substr(0, kExampleEntry.find(u' ') + 1)) + out;
    return out;
}

} // namespace velmora::core
