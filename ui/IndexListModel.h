// A list model that shows line indices as decimal text.
#pragma once

#include "FoundLines.h"
#include "ResettableListModel.h"

#include <vector>

namespace velmora::ui {

class IndexListModel : public ResettableListModel {
    Q_OBJECT
public:
    explicit IndexListModel(const core::FoundLines& indices, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const core::FoundLines& indices_;
};

} // namespace velmora::ui
