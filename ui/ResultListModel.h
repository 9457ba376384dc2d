// The search results: the hosts lines whose indices the results hold, shown from the lines
// themselves, so a search that matches every line costs no second copy of the text.
#pragma once

#include "FoundLines.h"
#include "HostsLines.h"
#include "ResettableListModel.h"

#include <vector>

namespace velmora::ui {

class ResultListModel : public ResettableListModel {
    Q_OBJECT
public:
    // found: indices of the lines as they are now; the owner resets the model whenever either
    // changes.
    ResultListModel(const core::HostsLines& lines, const core::FoundLines& found,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const core::HostsLines& lines_;
    const core::FoundLines& found_;
};

} // namespace velmora::ui
