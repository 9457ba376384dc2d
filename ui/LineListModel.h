// A list model that shows the hosts lines without copying them into Qt strings ahead of time.
#pragma once

#include "HostsLines.h"

#include <QAbstractListModel>

class LineListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LineListModel(QObject* parent = nullptr);

    const HostsLines& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void assign(HostsLines lines);
    void clear();
    // Strong guarantee: when it throws, the list is unchanged.
    void append(std::u16string_view line);
    void removeSorted(const std::vector<std::size_t>& rows);

private:
    HostsLines lines_;
    int rowsBeingInserted_ = 0;
};

QString toQString(std::u16string_view text);
std::u16string_view toView(const QString& text);
// How a line shows in a list row.
QString shownText(std::u16string_view line);
