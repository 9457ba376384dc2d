// A list model that shows the hosts lines without copying them into Qt strings ahead of time.
#pragma once

#include "HostsLines.h"
#include "ResettableListModel.h"

#include <functional>

namespace velmora::ui {

class LineListModel : public ResettableListModel {
    Q_OBJECT
public:
    explicit LineListModel(const core::HostsLines& lines, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // append adds one line at the end of the lines; when it throws, no row was added.
    void appendAround(const std::function<void()>& append);

private:
    const core::HostsLines& lines_;
    int rowsBeingInserted_ = 0;
};

QString toQString(std::u16string_view text);
std::u16string_view toView(const QString& text);
// How line i shows in a list row.
QString shownText(const core::HostsLines& lines, std::size_t i);

} // namespace velmora::ui
