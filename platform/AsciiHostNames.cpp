#include "AsciiHostNames.h"

#include <QString>
#include <QUrl>

namespace velmora::platform {

std::u16string withAsciiHostNames(const std::u16string& line) {
    std::u16string out;
    out.reserve(line.size());
    bool comment = false;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == u' ' || line[i] == u'\t') {
            out += line[i++];
            continue;
        }
        std::size_t end = line.find_first_of(u" \t", i);
        if (end == std::u16string::npos)
            end = line.size();
        const std::u16string_view word(line.data() + i, end - i);
        out += word;
        comment = comment || word.front() == u'#';
        bool ascii = true;
        for (const char16_t c : word)
            ascii = ascii && c < 0x80;
        if (!comment && !ascii && word.find(u'.') != std::u16string_view::npos) {
            const QByteArray ace =
                QUrl::toAce(QString::fromUtf16(word.data(), static_cast<qsizetype>(word.size())));
            if (!ace.isEmpty())
                out += u' ' + QString::fromLatin1(ace).toStdU16String();
        }
        i = end;
    }
    return out;
}

} // namespace velmora::platform
