#pragma once
// The rows of one subscription section. The model keeps the servers and, per
// row, only the selection and latency state; the texts a row draws are derived
// when the row is painted and kept in a small cache by server id. A new list
// with the same servers in the same order changes only the rows whose state
// or server differs, in place; any other list replaces the model.
#include "features/subscription/domain/server.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kiv {

// What one row draws.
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

// Whether two servers have the same id and draw the same row.
bool drawsSame(const Server &a, const Server &b);
// Whether two lists hold servers that draw the same, in the same places.
bool drawSame(const QList<Server> &a, const QList<Server> &b);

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

    // How many servers' texts are kept: a few screens of rows.
    static constexpr int kTextCacheRows = 256;

    using QAbstractListModel::QAbstractListModel;

    // Shows `servers[order[0]]`, `servers[order[1]]`, ... with the selection
    // and latency read from the given values.
    void setServers(QList<Server> servers, QList<int> order, const std::optional<QString> &selectedId,
                    const QHash<QString, qint64> &pings, const QSet<QString> &pinging);

    const Server &server(int row) const { return m_servers.at(m_order.at(row)); }
    ServerRowData row(int index) const;
    // Every row, derived now.
    QList<ServerRowData> rows() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct State
    {
        qint64 ping = 0;
        bool hasPing = false;
        bool pinging = false;
        bool selected = false;
        bool operator==(const State &) const = default;
    };
    // The texts of one server and what they were derived from.
    struct Texts
    {
        QString rawName;
        QString host;
        QString protocol;
        QString network;
        QString security;
        QString name;
        QString details;
        std::optional<QString> countryCode;
    };

    static State stateOf(const QString &id, const std::optional<QString> &selectedId,
                         const QHash<QString, qint64> &pings, const QSet<QString> &pinging);
    Texts textsOf(const Server &server, const QString &id) const;

    QList<Server> m_servers;
    QList<int> m_order;
    QList<State> m_states;
    mutable QCache<QString, Texts> m_texts{kTextCacheRows};
};

} // namespace kiv
