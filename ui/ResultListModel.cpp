#include "ResultListModel.h"

#include "IndexListModel.h"
#include "LineListModel.h"

ResultListModel::ResultListModel(const HostsLines& lines, const IndexListModel& indices,
                                 QObject* parent)
    : QAbstractListModel(parent), lines_(lines), indices_(indices) {}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(indices_.indices().size());
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const std::size_t line = indices_.indices()[static_cast<std::size_t>(index.row())];
    return line < lines_.size() ? shownText(lines_.line(line)) : QVariant();
}

void ResultListModel::reset() {
    beginResetModel();
    endResetModel();
}
