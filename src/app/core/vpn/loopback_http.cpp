#include "core/vpn/loopback_http.h"

#include "core/net/network_module.h"

#include <QList>

namespace kiv {

namespace {

std::optional<LoopbackReply> parseReply(const QByteArray &raw)
{
    // Both the end of the status line and the blank line must be present. The body is everything
    // after the blank line: "HTTP/1.0 200 OK\r\n\r\n{}" gives 200 and "{}".
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    const qsizetype lineEnd = raw.indexOf("\r\n");
    if (headerEnd < 0 || lineEnd < 0)
        return std::nullopt;
    const QList<QByteArray> parts = raw.left(lineEnd).split(' ');
    if (parts.size() < 2 || !parts.at(0).startsWith("HTTP/"))
        return std::nullopt;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    // Only a number from 100 to 999 counts as a status; the header lines are not read.
    if (!ok || status < 100 || status > 999)
        return std::nullopt;
    return LoopbackReply{status, raw.mid(headerEnd + 4)};
}

} // namespace

QCoro::Task<std::optional<LoopbackReply>> loopbackGet(quint16 port, QByteArray path, int connectTimeoutMs,
                                                      int totalTimeoutMs, qint64 maxBody)
{
    net::NetworkModule *module = net::networkModule();
    if (!module)
        co_return std::nullopt;
    const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    const std::optional<QByteArray> raw =
        co_await module->loopbackExchange(port, request, connectTimeoutMs, totalTimeoutMs, maxBody);
    if (!raw)
        co_return std::nullopt;
    co_return parseReply(*raw);
}

QCoro::Task<bool> loopbackReachable(quint16 port, int timeoutMs)
{
    net::NetworkModule *module = net::networkModule();
    if (!module)
        co_return false;
    const qint64 ms = co_await module->tcpConnect(QStringLiteral("127.0.0.1"), port, timeoutMs);
    // tcpConnect gives a negative value on failure; any value from 0 up counts as reachable.
    co_return ms >= 0;
}

quint16 freeLoopbackPort()
{
    net::NetworkModule *module = net::networkModule();
    return module ? module->freeLoopbackPort() : 0;
}

} // namespace kiv
