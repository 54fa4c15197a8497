/*
 * Provides TCP helpers built on QCoro waits: a timed connect that reports milliseconds, an
 * exchange with a local listener that reads until the peer closes, and a probe for a free loopback
 * port. Sockets bypass every proxy, and each function owns its socket and aborts or frees it
 * before returning.
 */
#include "network/sockets.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroIODevice>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

namespace kiv::network {

namespace {

// Connects to 127.0.0.1:port; a refusal ends the wait at once, silence after
// `timeoutMs`.
QCoro::Task<bool> connectLoopback(QTcpSocket *socket, quint16 port, int timeoutMs)
{
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const QDeadlineTimer deadline(timeoutMs);
    // Loops because the socket passes through intermediate states; each wait gets only the time
    // left.
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        co_await qCoro(socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left));
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return true;
    socket->abort();
    co_return false;
}

} // namespace

QCoro::Task<qint64> tcpConnect(QString host, quint16 port, int timeoutMs)
{
    QTcpSocket socket;
    // The server itself is measured, never a proxy on the way.
    socket.setProxy(QNetworkProxy::NoProxy);
    // One timer ends the wait: at the time-out, or at once when the socket
    // connects or fails (a refused port or an unknown name need no time-out).
    QTimer done;
    done.setSingleShot(true);
    // Restarting the timer with 0 fires it on the next event-loop pass, which cuts the time-out
    // short.
    QObject::connect(&socket, &QTcpSocket::connected, &done, [&done] { done.start(0); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &done, [&done] { done.start(0); });
    QElapsedTimer watch;
    watch.start();
    // A negative timeout is treated as 0.
    done.start(std::max(0, timeoutMs));
    socket.connectToHost(host, port);
    co_await done;
    // The measured time includes any name lookup that connectToHost performs for a host name.
    const qint64 elapsed = watch.elapsed();
    const bool ok = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return ok ? elapsed : -1;
}

QCoro::Task<std::optional<QByteArray>> loopbackExchange(quint16 port, QByteArray request, int connectTimeoutMs,
                                                        int totalTimeoutMs, qint64 maxBytes)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool connected = co_await connectLoopback(socket.get(), port, connectTimeoutMs);
    if (!connected)
        co_return std::nullopt;
    // The loop below reads until the peer closes, so the listener must close after it replies.
    socket->write(request);
    QByteArray raw;
    const QDeadlineTimer deadline(totalTimeoutMs);
    while (true) {
        raw += socket->readAll();
        // Example: with maxBytes 1000, a reply of 1200 bytes gives none even when it is complete.
        if (raw.size() > maxBytes)
            co_return std::nullopt;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // Reads once more, because bytes can arrive together with the close.
            raw += socket->readAll();
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            co_return std::nullopt;
        // The result of the wait is not checked; the next pass finds either new bytes, a closed
        // socket or a passed deadline.
        co_await qCoro(socket.get()).waitForReadyRead(std::chrono::milliseconds(left));
    }
    co_return raw;
}

// Binds to port 0 so the system picks a free port, then closes, so the port is only known to be
// free at that moment; 0 means no port could be bound.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace kiv::network
