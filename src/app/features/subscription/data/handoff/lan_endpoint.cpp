/*
 * Owns the hand-off receiver's LAN server. The server is created from the network module on the
 * first `listen`, with a caller filter that admits only private IPv4 addresses and with the limits
 * copied from `Limits`. `port` and `close` act on that server when it exists. The destructor
 * closes it.
 */
#include "features/subscription/data/handoff/lan_endpoint.h"

#include "features/subscription/data/handoff/local_address.h"

namespace kiv {

// Delegates to the full constructor with default `Limits`.
LanEndpoint::LanEndpoint(Handler handler, QObject *parent) : LanEndpoint(std::move(handler), Limits(), parent) {}

LanEndpoint::LanEndpoint(Handler handler, Limits limits, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits)
{
}

LanEndpoint::~LanEndpoint()
{
    close();
}

bool LanEndpoint::listen(const QString &address)
{
    // The server is created once. Later `listen` calls reuse it, so the handler and limits fixed
    // at that first creation stay in force.
    if (!m_server) {
        net::NetworkModule *module = net::networkModule();
        // Without a network module `listen` fails and `m_server` stays null, so a later call tries
        // again.
        if (!module)
            return false;
        // Only devices on the local network may send anything.
        m_server = module->lanServer(
            m_handler, [](const QString &peer) { return isPrivateIpv4(peer); },
            net::LanLimits{m_limits.maxBody, m_limits.maxHead, m_limits.requestMs, m_limits.maxConnections,
                           m_limits.evictAfterMs, m_limits.maxBuffered});
    }
    return m_server->listen(address);
}

quint16 LanEndpoint::port() const
{
    // The port is 0 until a server exists.
    return m_server ? m_server->port() : 0;
}

void LanEndpoint::close()
{
    // Closing keeps the server object, so a later `listen` reuses it.
    if (m_server)
        m_server->close();
}

} // namespace kiv
