#pragma once
// TCP connections of the module: a timed connect and the plain exchange with
// a core's own listener on loopback.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv::network {

QCoro::Task<qint64> tcpConnect(QString host, quint16 port, int timeoutMs);

QCoro::Task<std::optional<QByteArray>> loopbackExchange(quint16 port, QByteArray request, int connectTimeoutMs,
                                                        int totalTimeoutMs, qint64 maxBytes);

quint16 freeLoopbackPort();

} // namespace kiv::network
