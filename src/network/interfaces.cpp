/*
 * Lists the interfaces that are up and not loopback, each as a plain value with its name, its
 * display name and the text form of every address it carries.
 */
#include "network/interfaces.h"

#include <QNetworkInterface>

namespace kiv::network {

QList<net::NetworkInterface> interfaces()
{
    QList<net::NetworkInterface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &itf : all) {
        const auto flags = itf.flags();
        // An interface that is down or loopback is left out of the list.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        net::NetworkInterface n{itf.name(), {}, itf.humanReadableName()};
        for (const QNetworkAddressEntry &e : itf.addressEntries())
            n.addresses.append(e.ip().toString());
        out.append(n);
    }
    return out;
}

} // namespace kiv::network
