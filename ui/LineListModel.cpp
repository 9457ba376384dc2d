#include "LineListModel.h"

#include "Utf8.h"

#include <algorithm>

namespace velmora::ui {

QString toQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string_view toView(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

namespace {

// A byte that the file's encoding could not read is kept as an escape code unit; it shows as
// "\xD6" text, while the line itself keeps the unit so the byte is written back unchanged. In a
// UTF-16 file the same unit is the file's own, unpaired, and shows as what it is.
QString shown(std::u16string_view line, bool bytesEscaped) {
    if (!bytesEscaped || std::none_of(line.begin(), line.end(), core::isEscapedByte))
        return toQString(line);
    QString out;
    out.reserve(static_cast<qsizetype>(line.size()) + 16);
    for (char16_t c : line) {
        if (core::isEscapedByte(c))
            out += QStringLiteral("\\x") + QString::number(c & 0xFF, 16).toUpper();
        else
            out += QChar(c);
    }
    return out;
}

} // namespace

LineListModel::LineListModel(const core::HostsLines& lines, QObject* parent)
    : ResettableListModel(parent), lines_(lines) {}

int LineListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size()) - rowsBeingInserted_;
}

QString shownText(const core::HostsLines& lines, std::size_t i) {
    const std::u16string line = lines.line(i);
    const bool bytesEscaped = !core::isUtf16(lines.encoding());
    // Laying out a line of megabytes would freeze the window; a row shows its start.
    constexpr std::size_t kShownChars = 4096;
    if (line.size() > kShownChars)
        return shown(std::u16string_view(line).substr(0, kShownChars), bytesEscaped) +
               QStringLiteral("…");
    return shown(line, bytesEscaped);
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return shownText(lines_, static_cast<std::size_t>(index.row()));
}

void LineListModel::appendAround(const std::function<void()>& append) {
    append();
    // The views learn of the row only once it is really there.
    const int row = static_cast<int>(lines_.size()) - 1;
    rowsBeingInserted_ = 1;
    beginInsertRows({}, row, row);
    rowsBeingInserted_ = 0;
    endInsertRows();
}

} // namespace velmora::ui
