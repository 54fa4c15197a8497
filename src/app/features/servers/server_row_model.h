#pragma once
// The rows of one subscription section: what each row draws, kept as plain
// values. A new list with the same ids in the same order changes only the rows
// that differ, in place; any other list replaces the model.
#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <optional>

namespace kiv {

struct ServerRowData
{
    QString id;
    QString name;
    QString details;
    std::optional<QString> countryCode;
    bool selected = false;
    std::optional<qint64> ping;
    bool pinging = false;
    bool operator==(const ServerRowData &) const = default;
};

class ServerRowModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DetailsRole,
        CountryRole,
        SelectedRole,
        PingRole,
        PingingRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<ServerRowData> rows);
    const QList<ServerRowData> &rows() const { return m_rows; }
    const ServerRowData &row(int index) const { return m_rows[index]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<ServerRowData> m_rows;
};

} // namespace kiv
