#pragma once
// Desktop push messages from the remote configuration, the expiry reminder and
// the new-version notice. State lives in the preference store; only whether
// the system's notifications were set up is kept in memory.
#include "core/clock.h"
#include "features/remote/remote_config.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kiv {

namespace platform {
class DesktopNotifications;
}

class Push
{
public:
    // Fixed numbers, so that a new reminder or notice replaces the last one.
    static constexpr quint32 kExpiryId = 7001;
    static constexpr quint32 kVersionId = 7002;

    // Stores whether push messages are wanted ("push_on").
    static void setEnabled(bool enabled);

    // Shows one notification, setting up the system's notifications first
    // when needed. False when it was not shown.
    static QCoro::Task<bool> show(quint32 id, QString title, QString body, std::optional<QString> payload);
    // Shows the configuration's matching push messages, each once. `locale`
    // empty: the system's.
    static QCoro::Task<> deliver(RemoteConfig config, QString platform, QStringList providerIds, QString version,
                                 QString locale = QString());
    // At most one reminder a day, for a subscription ending within 3 days.
    static QCoro::Task<> expiryReminder(QString title, qint64 expirySec, std::optional<QString> renewalUrl);
    // Once per version.
    static QCoro::Task<> updateNotice(QString version, QString notes);

    // The notification number of a push message: a stable text hash below 2^31.
    static quint32 idFor(const QString &pushId);
    // A click: https and tg payloads are opened, nothing else.
    static void _open(const std::optional<QString> &payload);
    static QCoro::Task<bool> _init();

    // The system's notifications and the clock in use; replacing the
    // notifications forgets that they were set up.
    static void setNotifications(std::shared_ptr<platform::DesktopNotifications> notifications);
    static void setClock(std::shared_ptr<Clock> clock);
};

} // namespace kiv
