#include "ResultListModel.h"

#include "LineListModel.h"

ResultListModel::ResultListModel(const HostsLines& lines, QObject* parent)
    : QAbstractListModel(parent), lines_(lines) {}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const std::size_t line = rows_[static_cast<std::size_t>(index.row())];
    return line < lines_.size() ? shownText(lines_.line(line)) : QVariant();
}

void ResultListModel::assign(std::vector<std::size_t> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}
