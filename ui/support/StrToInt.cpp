/*
 * Converts text in one pass, gathering the digits as a positive long long and applying the sign at
 * the end.
 */
#include "StrToInt.h"

#include <limits>
#include <stdexcept>

namespace velmora::ui {

int strToInt(const QString& text) {
    const auto invalid = [&] {
        return std::runtime_error(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    // Catches empty text and a lone sign.
    if (i == text.size())
        throw invalid();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            throw invalid();
        value = value * 10 + (c - u'0');
        // Checked after each digit, so value cannot overflow however long the text. The limit is
        // one above the int maximum because 2147483648 is still valid after a minus.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            throw invalid();
    }
    if (negative)
        value = -value;
    // Refuses 2147483648 without a minus; -2147483648 passes.
    if (value > std::numeric_limits<int>::max())
        throw invalid();
    return static_cast<int>(value);
}

} // namespace velmora::ui
