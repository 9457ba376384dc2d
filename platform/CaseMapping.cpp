#include "CaseMapping.h"

#include <QChar>

namespace velmora::platform {

const std::array<char16_t, 65536>& lowerCaseTable() {
    static const auto table = [] {
        std::array<char16_t, 65536> t{};
        for (char32_t c = 0; c < t.size(); ++c) {
            // Surrogates stay as they are; a lower case outside the BMP would change the length.
            char32_t lower = QChar::isSurrogate(c) ? c : QChar::toLower(c);
            if (c == 0x130) // Qt keeps it, as its full lower case has two characters
                lower = u'i';
            t[c] = static_cast<char16_t>(lower <= 0xFFFF ? lower : c);
        }
        return t;
    }();
    return table;
}

} // namespace velmora::platform
