#pragma once
// A GET to a core's own listener on 127.0.0.1. The cores' metrics endpoint is
// plain HTTP on loopback, asked with HTTP/1.0 so the answer ends with the
// connection and needs no chunk decoding.
#include <QCoro/QCoroTask>

#include <QByteArray>

#include <optional>

namespace kiv {

struct LoopbackReply
{
    int status = 0;
    QByteArray body;
};

// None when no connection within `connectTimeoutMs`, no status line, or no
// complete answer within `totalTimeoutMs`. Bodies above `maxBody` bytes fail.
QCoro::Task<std::optional<LoopbackReply>> loopbackGet(quint16 port, QByteArray path, int connectTimeoutMs,
                                                      int totalTimeoutMs, qint64 maxBody = 8 * 1024 * 1024);

// Whether a TCP connection to 127.0.0.1:port opens within `timeoutMs`.
QCoro::Task<bool> loopbackReachable(quint16 port, int timeoutMs);

// A port the system has just handed out on 127.0.0.1 (the listener is closed
// again); 0 when none could be had.
quint16 freeLoopbackPort();

} // namespace kiv
