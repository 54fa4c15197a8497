#pragma once
// The engine's report of the connection: an immutable value, a new one for
// every change of state or traffic.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kiv {

namespace vpn_state {
inline constexpr char idle[] = "idle";
inline constexpr char connecting[] = "connecting";
inline constexpr char connected[] = "connected";
inline constexpr char stopping[] = "stopping";
inline constexpr char error[] = "error";
} // namespace vpn_state

class VpnStatus
{
public:
    // The idle value.
    VpnStatus();
    VpnStatus(QString state, std::optional<QString> error, QString serverName, QString serverId, qint64 connectedAt,
              qint64 upTotal, qint64 downTotal, qint64 upSpeed, qint64 downSpeed);

    static VpnStatus idle();
    static VpnStatus connecting(QString serverName, QString serverId = QString());
    // Speeds below 0 (a counter that went back after a core restart) count as 0.
    static VpnStatus connected(QString serverName, qint64 connectedAt, qint64 upTotal = 0, qint64 downTotal = 0,
                               qint64 upSpeed = 0, qint64 downSpeed = 0);
    static VpnStatus stopping(QString serverName);
    static VpnStatus failed(QString message);

    const QString &state() const { return m_state; }
    const std::optional<QString> &error() const { return m_error; }
    const QString &serverName() const { return m_serverName; }
    const QString &serverId() const { return m_serverId; }
    qint64 connectedAt() const { return m_connectedAt; }
    qint64 upTotal() const { return m_upTotal; }
    qint64 downTotal() const { return m_downTotal; }
    qint64 upSpeed() const { return m_upSpeed; }
    qint64 downSpeed() const { return m_downSpeed; }

    bool is(const char *state) const { return m_state == QLatin1String(state); }

    // Statuses are compared by their state alone.
    bool operator==(const VpnStatus &other) const { return m_state == other.m_state; }

private:
    QString m_state;
    std::optional<QString> m_error;
    QString m_serverName;
    QString m_serverId;
    qint64 m_connectedAt = 0;
    qint64 m_upTotal = 0;
    qint64 m_downTotal = 0;
    qint64 m_upSpeed = 0;
    qint64 m_downSpeed = 0;
};

} // namespace kiv
