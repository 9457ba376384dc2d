/*
 * Shows line indices as rows of decimal text, made on demand from a list held by reference, which
 * must outlive the model; a valid parent has no rows.
 */
#include "IndexListModel.h"

namespace velmora::ui {

IndexListModel::IndexListModel(const core::FoundLines& indices, QObject* parent)
    : ResettableListModel(parent), indices_(indices) {}

int IndexListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(indices_.size());
}

QVariant IndexListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return QString::number(indices_[static_cast<std::size_t>(index.row())]);
}

} // namespace velmora::ui
