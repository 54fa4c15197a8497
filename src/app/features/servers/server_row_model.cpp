/*
 * Holds a list of servers, a display order of indices into it, and a State per row (selected,
 * ping, pinging). setServers compares the new servers and order with the old ones: a server
 * replaced by another in some slot forces a model reset, while otherwise only rows whose state or
 * look changed are reported, in runs. Row texts are computed only when row() or data() asks and
 * are kept by server id. The old list is handed to releaseLater, which frees it in chunks over
 * later loop turns.
 */
#include "features/servers/server_row_model.h"

#include <QTimer>

namespace kiv {

namespace {

constexpr qsizetype kReleasedPerTurn = 500;

// Letting go of thousands of servers takes tens of milliseconds. When the rows
// held the last reference, the servers go a few hundred per turn of the loop,
// after the frame, and their storage on a turn of its own; otherwise only the
// reference goes.
void releaseLater(QList<Server> servers)
{
    // Zero capacity means nothing was allocated; a list that is not detached shares its data, so
    // dropping this copy frees nothing.
    if (servers.capacity() == 0 || !servers.isDetached())
        return;
    QTimer::singleShot(0, [held = std::move(servers)]() mutable {
        QList<Server> rest = std::move(held);
        // Stops as soon as another list shares the data again; only this reference then goes.
        if (rest.isEmpty() || !rest.isDetached())
            return;
        // Drops 500 servers per turn. Example: 1200 go to 700, 200, then 0; the empty list still
        // holds its storage, so one more turn returns early on isEmpty and the storage is freed
        // when that list is destroyed.
        rest.resize(std::max<qsizetype>(0, rest.size() - kReleasedPerTurn));
        releaseLater(std::move(rest));
    });
}

} // namespace

// The fields the id and the row's texts are made of.
bool drawsSame(const Server &a, const Server &b)
{
    return a.port() == b.port() && a.customId() == b.customId() && a.rawName() == b.rawName() && a.host() == b.host() &&
           a.protocol() == b.protocol() && a.network() == b.network() && a.security() == b.security();
}

bool drawSame(const QList<Server> &a, const QList<Server> &b)
{
    // Shared data is equal without looking at any server.
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!drawsSame(a[i], b[i]))
            return false;
    }
    return true;
}

ServerRowModel::State ServerRowModel::stateOf(const QString &id, const std::optional<QString> &selectedId,
                                              const QHash<QString, qint64> &pings, const QSet<QString> &pinging)
{
    State s;
    // Without a selected id no row is selected.
    s.selected = selectedId && id == *selectedId;
    if (const auto p = pings.constFind(id); p != pings.cend()) {
        s.hasPing = true;
        s.ping = *p;
    }
    s.pinging = pinging.contains(id);
    return s;
}

void ServerRowModel::setServers(QList<Server> servers, QList<int> order, const std::optional<QString> &selectedId,
                                const QHash<QString, qint64> &pings, const QSet<QString> &pinging)
{
    // The same servers in the same places keep their rows; a server whose id
    // stayed but whose look changed (an edit) is drawn again.
    bool sameRows = order == m_order;
    const bool shared = servers.isSharedWith(m_servers);
    QList<bool> redrawn;
    // Servers are compared only when the order is unchanged; lists sharing their data cannot
    // differ, so redrawn stays empty and only states are compared.
    if (sameRows && !shared) {
        redrawn.resize(order.size());
        for (qsizetype r = 0; sameRows && r < order.size(); ++r) {
            const Server &now = servers.at(order[r]);
            const Server &before = m_servers.at(order[r]);
            if (drawsSame(now, before))
                continue;
            // A changed server under a different id is another server in that slot, which needs a
            // full reset.
            if (now.id() != before.id())
                sameRows = false;
            redrawn[r] = true;
        }
    }

    if (!sameRows) {
        beginResetModel();
        // The new list is installed and the old one goes to releaseLater.
        releaseLater(std::exchange(m_servers, std::move(servers)));
        m_order = std::move(order);
        m_states.resize(m_order.size());
        for (qsizetype r = 0; r < m_order.size(); ++r)
            m_states[r] = stateOf(m_servers.at(m_order.at(r)).id(), selectedId, pings, pinging);
        endResetModel();
        return;
    }

    releaseLater(std::exchange(m_servers, std::move(servers)));
    // Runs of changed rows go out as one change each.
    int first = -1;
    const int n = int(m_order.size());
    // r runs to n inclusive so a run reaching the last row is still reported. Example: n = 6 with
    // rows 2, 3 and 5 changed gives dataChanged(2, 3) at r = 4 and dataChanged(5, 5) at r = 6.
    for (int r = 0; r <= n; ++r) {
        bool differs = false;
        if (r < n) {
            const State next = stateOf(m_servers.at(m_order.at(r)).id(), selectedId, pings, pinging);
            differs = !(next == m_states[r]) || (!redrawn.isEmpty() && redrawn[r]);
            m_states[r] = next;
        }
        if (differs) {
            if (first < 0)
                first = r;
        } else if (first >= 0) {
            Q_EMIT dataChanged(index(first), index(r - 1));
            first = -1;
        }
    }
}

ServerRowModel::Texts ServerRowModel::textsOf(const Server &s, const QString &id) const
{
    // A cached entry is reused only while the fields its texts came from are unchanged; otherwise
    // the texts are built again and replace it.
    if (const Texts *known = m_texts.object(id)) {
        if (known->rawName == s.rawName() && known->host == s.host() && known->protocol == s.protocol() &&
            known->network == s.network() && known->security == s.security())
            return *known;
    }
    auto *t = new Texts{s.rawName(),  s.host(), s.protocol(), s.network(),
                        s.security(), s.name(), s.details(),  s.countryCode()};
    // Copied out before the insert, since from then on the cache holds t.
    const Texts out = *t;
    m_texts.insert(id, t);
    return out;
}

ServerRowData ServerRowModel::row(int index) const
{
    const Server &s = server(index);
    const State &state = m_states[index];
    ServerRowData r;
    r.id = s.id();
    Texts t = textsOf(s, r.id);
    r.name = std::move(t.name);
    r.details = std::move(t.details);
    r.countryCode = std::move(t.countryCode);
    r.selected = state.selected;
    if (state.hasPing)
        r.ping = state.ping;
    r.pinging = state.pinging;
    return r;
}

QList<ServerRowData> ServerRowModel::rows() const
{
    QList<ServerRowData> out;
    out.reserve(m_order.size());
    for (int i = 0; i < m_order.size(); ++i)
        out.append(row(i));
    return out;
}

int ServerRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant ServerRowModel::data(const QModelIndex &index, int role) const
{
    // Indices outside the rows give an empty QVariant; state roles and the id are answered without
    // building the row's texts.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_order.size())
        return {};
    const State &state = m_states[index.row()];
    switch (role) {
    case SelectedRole:
        return state.selected;
    case PingRole:
        return state.hasPing ? QVariant(state.ping) : QVariant();
    case PingingRole:
        return state.pinging;
    case IdRole:
        return server(index.row()).id();
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case DetailsRole:
    case CountryRole:
        break;
    default:
        return {};
    }
    const ServerRowData r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.name;
    case Qt::AccessibleTextRole:
        return r.name + QStringLiteral(", ") + r.details;
    case DetailsRole:
        return r.details;
    default:
        // The only role left here is CountryRole; a server without a country gives an empty
        // QVariant.
        return r.countryCode ? QVariant(*r.countryCode) : QVariant();
    }
}

QHash<int, QByteArray> ServerRowModel::roleNames() const
{
    // Adds names for the custom roles to Qt's default ones.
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
