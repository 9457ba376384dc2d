#include "ResultListModel.h"

#include "LineListModel.h"

namespace velmora::ui {

ResultListModel::ResultListModel(const core::HostsLines& lines, const core::FoundLines& found,
                                 QObject* parent)
    : ResettableListModel(parent), lines_(lines), found_(found) {}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(found_.size());
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const std::size_t line = found_[static_cast<std::size_t>(index.row())];
    return line < lines_.size() ? shownText(lines_, line) : QVariant();
}

} // namespace velmora::ui
