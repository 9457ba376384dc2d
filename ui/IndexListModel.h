// A list model that shows line indices as decimal text.
#pragma once

#include <QAbstractListModel>

#include <vector>

class IndexListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit IndexListModel(QObject* parent = nullptr);

    const std::vector<std::size_t>& indices() const { return indices_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void assign(std::vector<std::size_t> indices);

private:
    std::vector<std::size_t> indices_;
};
