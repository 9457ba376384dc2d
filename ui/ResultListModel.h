// The search results: rows of the hosts lines, shown from the lines themselves by index, so a
// search that matches every line costs no second copy of the text.
#pragma once

#include "HostsLines.h"

#include <QAbstractListModel>

#include <vector>

class ResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ResultListModel(const HostsLines& lines, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The rows must be indices of the lines as they are now; the caller shows new results
    // whenever the lines change.
    void assign(std::vector<std::size_t> rows);

private:
    const HostsLines& lines_;
    std::vector<std::size_t> rows_;
};
