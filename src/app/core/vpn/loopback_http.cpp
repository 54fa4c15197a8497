#include "core/vpn/loopback_http.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroIODevice>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

namespace kiv {

namespace {

std::optional<LoopbackReply> parseReply(const QByteArray &raw)
{
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    const qsizetype lineEnd = raw.indexOf("\r\n");
    if (headerEnd < 0 || lineEnd < 0)
        return std::nullopt;
    const QList<QByteArray> parts = raw.left(lineEnd).split(' ');
    if (parts.size() < 2 || !parts.at(0).startsWith("HTTP/"))
        return std::nullopt;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    if (!ok || status < 100 || status > 999)
        return std::nullopt;
    return LoopbackReply{status, raw.mid(headerEnd + 4)};
}

// Connects to 127.0.0.1:port; a refusal ends the wait at once, silence after
// `timeoutMs`.
QCoro::Task<bool> connectLoopback(QTcpSocket *socket, quint16 port, int timeoutMs)
{
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const QDeadlineTimer deadline(timeoutMs);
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

QCoro::Task<std::optional<LoopbackReply>> loopbackGet(quint16 port, QByteArray path, int connectTimeoutMs,
                                                      int totalTimeoutMs, qint64 maxBody)
{
    auto socket = std::make_unique<QTcpSocket>();
    const bool connected = co_await connectLoopback(socket.get(), port, connectTimeoutMs);
    if (!connected)
        co_return std::nullopt;
    const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    socket->write(request);
    QByteArray raw;
    const QDeadlineTimer deadline(totalTimeoutMs);
    while (true) {
        raw += socket->readAll();
        if (raw.size() > maxBody)
            co_return std::nullopt;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            raw += socket->readAll();
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            co_return std::nullopt;
        co_await qCoro(socket.get()).waitForReadyRead(std::chrono::milliseconds(left));
    }
    co_return parseReply(raw);
}

QCoro::Task<bool> loopbackReachable(quint16 port, int timeoutMs)
{
    auto socket = std::make_unique<QTcpSocket>();
    const bool connected = co_await connectLoopback(socket.get(), port, timeoutMs);
    socket->abort();
    co_return connected;
}

quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace kiv
