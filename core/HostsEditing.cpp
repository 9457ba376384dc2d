#include "HostsEditing.h"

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

} // namespace

std::u16string normalizeEntry(std::u16string_view text) {
    std::u16string out = removeAll(removeAll(text, u"http://"), u"/");
    std::size_t write = 0;
    for (std::size_t read = 0; read < out.size(); ++read) {
        const char16_t c = out[read];
        if (!isLineBreak(c)) {
            out[write++] = c;
            continue;
        }
        out[write++] = u' ';
        if (c == u'\r' && read + 1 < out.size() && out[read + 1] == u'\n')
            ++read;
    }
    out.resize(write);
    return out;
}

std::optional<std::size_t> findLineIgnoringCase(const HostsLines& lines, std::u16string_view text,
                                                const LowerCaseMap& lower) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (equalIgnoringCase(lines.line(i), text, lower))
            return i;
    return std::nullopt;
}
