/*
 * Makes one direct TCP connection attempt, bypassing any proxy. The first of connected, socket
 * error or timeout is reported through finished, and result holds that outcome afterwards.
 */
#include "features/vpn/connect_probe.h"

namespace kiv {

ConnectProbe::ConnectProbe(const QHostAddress &address, quint16 port, int timeoutMs)
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QTcpSocket::connected, this, [this] { finish(true); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(false); });
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(false); });
    m_timer.setSingleShot(true);
    m_timer.start(timeoutMs);
    m_socket.connectToHost(address, port);
}

void ConnectProbe::finish(bool connected)
{
    // Events after the first are ignored, so finished is emitted once.
    if (m_result)
        return;
    m_result = connected;
    m_timer.stop();
    m_socket.abort();
    Q_EMIT finished(connected);
}

} // namespace kiv
