// A list model over data it does not own: the owner changes the data only through resetAround,
// so the views never read it half-changed.
#pragma once

#include <QAbstractListModel>

#include <functional>

namespace velmora::ui {

class ResettableListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset's two signals pair even when change throws.
    void resetAround(const std::function<void()>& change) {
        beginResetModel();
        try {
            change();
        } catch (...) {
            endResetModel();
            throw;
        }
        endResetModel();
    }
};

} // namespace velmora::ui
