#pragma once
// Pieces of the real-delay probe: the probe core's configuration and the
// timed fetch through its local HTTP inbound.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

// The probe configuration with one HTTP inbound "ping" on 127.0.0.1:port and
// routing of everything from it to "proxy"; none when not a JSON object.
std::optional<QByteArray> probeConfig(const QString &config, quint16 port);

// GETs `url` through the HTTP proxy 127.0.0.1:proxyPort and reads the whole
// body; the milliseconds it took, or -1 for no answer, a time-out or a status
// of 500 and above.
QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs, int totalTimeoutMs);

} // namespace kiv
