#include "features/subscription/data/handoff/local_address.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace kiv {

std::optional<QString> localIp(const QList<NetInterface> &interfaces)
{
    static const QRegularExpression privateRange(QStringLiteral(R"(^(192\.168|10\.|172\.(1[6-9]|2\d|3[01])))"));
    for (const NetInterface &itf : interfaces) {
        if (itf.name.startsWith(QLatin1String("tun")) || itf.name.startsWith(QLatin1String("utun")) ||
            itf.name.startsWith(QLatin1String("kiv")))
            continue;
        for (const QString &text : itf.addresses) {
            const QHostAddress a(text);
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal())
                continue;
            if (privateRange.match(text).hasMatch() && !text.startsWith(QLatin1String("10.10.14.")))
                return text;
        }
    }
    return std::nullopt;
}

QList<NetInterface> systemInterfaces()
{
    QList<NetInterface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &itf : all) {
        const auto flags = itf.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        NetInterface n{itf.name(), {}};
        for (const QNetworkAddressEntry &e : itf.addressEntries())
            n.addresses.append(e.ip().toString());
        out.append(n);
    }
    return out;
}

bool isPrivateIpv4(const QString &address)
{
    bool ok = false;
    const quint32 v = QHostAddress(address).toIPv4Address(&ok);
    if (!ok)
        return false;
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
}

} // namespace kiv
