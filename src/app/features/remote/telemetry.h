#pragma once
// Anonymous usage statistics: counters and a device snapshot in the
// preference store, reported to the service at most every 6 hours (sooner
// while acknowledgements of shown push messages wait). No state in memory
// besides the one report that may be under way.
#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace kiv {

class Telemetry
{
public:
    // First 32 hex digits of SHA-256 over a fixed salt and the hardware id;
    // empty for an empty hwid. Also the device id of install-limited links.
    static QString deviceId(const QString &hwid);

    // Stores the consent, the provider ids and the device snapshot (the map
    // with "platform" set to "windows"). Store failures pass to the caller.
    static void remember(const QMap<QString, QString> &device, bool allowed, const QStringList &providerIds);
    // One finished connection of `seconds`.
    static void countSession(qint64 seconds);
    static void countSession(qint64 seconds, qint64 nowSec);
    // Push messages shown; each id is kept once, in first-seen order.
    static void ack(const QStringList &ids);

    // Sends a report when allowed and due, to the service site of the service
    // settings. Never throws; a failure leaves every stored value as it was.
    // A call while a report is under way waits for that one.
    static QCoro::Task<> send();
    static QCoro::Task<> send(QString url, std::shared_ptr<Clock> clock);

private:
    static QCoro::Task<> _send(QString url, std::shared_ptr<Clock> clock);
};

} // namespace kiv
