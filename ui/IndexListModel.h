// A list model that shows line indices as decimal text.
#pragma once

#include "ResettableListModel.h"

#include <vector>

namespace velmora::ui {

class IndexListModel : public ResettableListModel {
    Q_OBJECT
public:
    explicit IndexListModel(const std::vector<std::size_t>& indices, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const std::vector<std::size_t>& indices_;
};

} // namespace velmora::ui
