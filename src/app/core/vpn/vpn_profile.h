#pragma once
// What the controller hands the engine for one connection.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kiv {

struct VpnProfile
{
    // The mihomo configuration when the server is dialled by the mihomo core.
    std::optional<QString> mihomo;
    // The Xray configuration as JSON text.
    QString config;
    QString serverName;
    // "tun" or "proxy".
    QString mode;
    // Local HTTP proxy port the system proxy points to.
    qint64 httpPort = 0;
    bool systemProxy = false;
};

} // namespace kiv
