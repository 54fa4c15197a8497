/*
 * Builds the status values. The default is the idle state, and each named factory fills only the
 * fields its state uses, leaving the rest empty or zero. Only the failed status carries an error
 * text.
 */
#include "core/vpn/vpn_status.h"

#include <algorithm>

namespace kiv {

VpnStatus::VpnStatus() : m_state(QLatin1String(vpn_state::idle)) {}

// Negative speeds are raised to 0 here, for every factory and for direct use; totals and
// connectedAt are kept as given.
VpnStatus::VpnStatus(QString state, std::optional<QString> error, QString serverName, QString serverId,
                     qint64 connectedAt, qint64 upTotal, qint64 downTotal, qint64 upSpeed, qint64 downSpeed)
    : m_state(std::move(state)), m_error(std::move(error)), m_serverName(std::move(serverName)),
      m_serverId(std::move(serverId)), m_connectedAt(connectedAt), m_upTotal(upTotal), m_downTotal(downTotal),
      m_upSpeed(std::max<qint64>(upSpeed, 0)), m_downSpeed(std::max<qint64>(downSpeed, 0))
{
}

VpnStatus VpnStatus::idle()
{
    return VpnStatus();
}

VpnStatus VpnStatus::connecting(QString serverName, QString serverId)
{
    return VpnStatus(QLatin1String(vpn_state::connecting), std::nullopt, std::move(serverName), std::move(serverId), 0,
                     0, 0, 0, 0);
}

VpnStatus VpnStatus::connected(QString serverName, qint64 connectedAt, qint64 upTotal, qint64 downTotal, qint64 upSpeed,
                               qint64 downSpeed)
{
    // A connected status carries no server id, even when the connecting one had one.
    return VpnStatus(QLatin1String(vpn_state::connected), std::nullopt, std::move(serverName), QString(), connectedAt,
                     upTotal, downTotal, upSpeed, downSpeed);
}

VpnStatus VpnStatus::stopping(QString serverName)
{
    return VpnStatus(QLatin1String(vpn_state::stopping), std::nullopt, std::move(serverName), QString(), 0, 0, 0, 0, 0);
}

VpnStatus VpnStatus::failed(QString message)
{
    // The message becomes the error; server name and id stay empty.
    return VpnStatus(QLatin1String(vpn_state::error), std::move(message), QString(), QString(), 0, 0, 0, 0, 0);
}

} // namespace kiv
