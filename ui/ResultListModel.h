// The search results: the hosts lines whose indices the result indices hold, shown from the
// lines themselves, so a search that matches every line costs no second copy of the text.
#pragma once

#include "HostsLines.h"

#include <QAbstractListModel>

class IndexListModel;

class ResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    ResultListModel(const HostsLines& lines, const IndexListModel& indices,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Shows the rows anew once the indices changed; they must be indices of the lines as they
    // are now, so the caller shows new results whenever the lines change.
    void reset();

private:
    const HostsLines& lines_;
    const IndexListModel& indices_;
};
