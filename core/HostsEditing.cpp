#include "HostsEditing.h"

#include <algorithm>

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
    // Cut first, so that an "@" or ":" in the path or query is not taken for the end of a user or
    // the start of a port. "user@host:8080/path" shrinks to "user@host:8080", "host:8080", then
    // "host".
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
        // Units from 0x80 up count as letters, so a name written wholly in another script passes.
        letter = letter || isAsciiLetter(c) || nonAscii;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && !nonAscii && c != u'-' && c != u'.' &&
            c != u'_')
            return false;
    }
    return letter;
}

// A word typed at full width, as a Chinese input method writes letters, digits and the dot
// (ｗｗｗ．ｅｘａｍｐｌｅ．ｃｏｍ, www。example。com), in the ASCII a hosts file's readers
// compare; a word with anything else in it (a comment) stays as it is.
std::u16string foldedWidth(std::u16string_view word) {
    std::u16string out(word);
    bool wide = false;
    for (char16_t& c : out) {
        if (c >= u'\uFF01' && c <= u'\uFF5E') {
            c = static_cast<char16_t>(c - 0xFEE0);
            wide = true;
        } else if (c == u'\u3002' || c == u'\uFF61') { // the ideographic full stops
            c = u'.';
            wide = true;
        } else if (c < 0x21 || c > 0x7E) {
            return std::u16string(word);
        }
    }
    return wide ? out : std::u16string(word);
}

// The host a word written without a scheme names, where it is one followed by a path, query or
// port (www.example.net/path, www.example.com:8080): empty otherwise, and where a comment
// ("#…", which a hosts file's readers take as such) comes first.
std::u16string_view hostBeforePath(std::u16string_view word) {
    const std::size_t cut = word.find_first_of(u"/?#:");
    if (cut == std::u16string_view::npos || word[cut] == u'#')
        return {};
    const std::u16string_view host = hostOf(word, 0);
    return isHostName(host) ? host : std::u16string_view();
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
        const std::u16string folded = foldedWidth(text.substr(i, end - i));
        const std::u16string_view word = folded;
        const std::size_t afterScheme = schemeEnd(word);
        if (afterScheme != std::u16string_view::npos)
            out += hostOf(word, afterScheme);
        else if (const std::u16string_view host = hostBeforePath(word); !host.empty())
            out += host;
        else
            out += word;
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
    // Bare host names block nothing: a hosts line needs an address first. Spaces around them,
    // as a paste brings them, stay where they are; several (a pasted list) share the address.
    bool hostsAlone = false;
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] == u' ' || out[i] == u'\t') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(out.find_first_of(u" \t", i), out.size());
        hostsAlone = isHostName(std::u16string_view(out).substr(i, end - i));
        if (!hostsAlone)
            break;
        i = end;
    }
    if (hostsAlone)
        out = std::u16string(kExampleEntry.substr(0, kExampleEntry.find(u' ') + 1)) + out;
    return out;
}

} // namespace velmora::core
