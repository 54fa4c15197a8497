#include "features/servers/server_row_model.h"

namespace kiv {

void ServerRowModel::setRows(QList<ServerRowData> rows)
{
    bool sameOrder = rows.size() == m_rows.size();
    for (int i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = rows[i].id == m_rows[i].id;
    if (!sameOrder) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Runs of changed rows go out as one change each.
    int first = -1;
    for (int i = 0; i <= rows.size(); ++i) {
        const bool differs = i < rows.size() && !(rows[i] == m_rows[i]);
        if (differs) {
            m_rows[i] = std::move(rows[i]);
            if (first < 0)
                first = i;
        } else if (first >= 0) {
            Q_EMIT dataChanged(index(first), index(i - 1));
            first = -1;
        }
    }
}

int ServerRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ServerRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const ServerRowData &r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return r.name;
    case Qt::AccessibleTextRole:
        return r.name + QStringLiteral(", ") + r.details;
    case IdRole:
        return r.id;
    case DetailsRole:
        return r.details;
    case CountryRole:
        return r.countryCode ? QVariant(*r.countryCode) : QVariant();
    case SelectedRole:
        return r.selected;
    case PingRole:
        return r.ping ? QVariant(*r.ping) : QVariant();
    case PingingRole:
        return r.pinging;
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerRowModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(DetailsRole, "details");
    names.insert(CountryRole, "countryCode");
    names.insert(SelectedRole, "selected");
    names.insert(PingRole, "ping");
    names.insert(PingingRole, "pinging");
    return names;
}

} // namespace kiv
