/*
 * Picks the address the receiver offers on the local network, and tests addresses against the
 * private IPv4 ranges. localIp walks interfaces and their addresses in the given order and returns
 * the first match, so the platform's order decides between several adapters. systemInterfaces only
 * copies the network module's list into this file's struct, or gives an empty list when there is
 * no module.
 */
#include "features/subscription/data/handoff/local_address.h"

#include "core/net/ip_literal.h"
#include "core/net/network_module.h"

#include <QRegularExpression>

namespace kiv {

std::optional<QString> localIp(const QList<NetInterface> &interfaces)
{
    static const QRegularExpression privateRange(QStringLiteral(R"(^(192\.168|10\.|172\.(1[6-9]|2\d|3[01])))"));
    const auto tunnel = [](const QString &name) {
        return name.startsWith(QLatin1String("tun")) || name.startsWith(QLatin1String("utun")) ||
               name.startsWith(QLatin1String("kiv"));
    };
    for (const NetInterface &itf : interfaces) {
        if (tunnel(itf.name) || tunnel(itf.humanName))
            continue;
        for (const QString &text : itf.addresses) {
            const auto a = net::IpLiteral::parse(text);
            if (!a || !a->isIPv4() || a->isLoopback() || a->isLinkLocal())
                continue;
            if (privateRange.match(text).hasMatch() && !text.startsWith(QLatin1String("10.10.14.")))
                return text;
        }
    }
    return std::nullopt;
}

QList<NetInterface> systemInterfaces()
{
    net::NetworkModule *module = net::networkModule();
    if (!module)
        return {};
    QList<NetInterface> out;
    for (const net::NetworkInterface &itf : module->interfaces())
        out.append(NetInterface{itf.name, itf.addresses, itf.humanName});
    return out;
}

bool isPrivateIpv4(const QString &address)
{
    const auto ip = net::IpLiteral::parse(address);
    const std::optional<quint32> v4 = ip ? ip->ipv4() : std::nullopt;
    if (!v4)
        return false;
    const quint32 v = *v4;
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
}

} // namespace kiv
