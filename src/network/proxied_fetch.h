#pragma once
// A GET through the HTTP proxy a core opened on loopback, timed.
#include <QCoro/QCoroTask>

#include <QString>

namespace kiv::network {

QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs, int totalTimeoutMs);

} // namespace kiv::network
