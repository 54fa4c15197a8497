/*
 * Holds the one current notice and a single hide timer: success, warning and error wrap their text
 * and go through show, which replaces the notice, restarts the timer and signals changed, and the
 * timer's expiry calls hide. Dropping the timer object calls it off, which the destructor, show,
 * hide and dispose all do.
 */
#include "core/notifications/notification_service.h"

namespace kiv {

NotificationService::NotificationService(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock))
{
}

NotificationService::~NotificationService()
{
    // The timer's callback captures this, so it is called off before the object goes.
    cancelTimer();
}

void NotificationService::success(const QString &message)
{
    show(std::make_shared<AppNotification>(NotificationKind::success, message));
}

void NotificationService::warning(const QString &message, std::optional<QString> actionLabel,
                                  std::function<void()> onAction)
{
    show(std::make_shared<AppNotification>(NotificationKind::warning, message, std::move(actionLabel),
                                           std::move(onAction)));
}

void NotificationService::error(const QString &message, std::optional<QString> actionLabel,
                                std::function<void()> onAction)
{
    show(std::make_shared<AppNotification>(NotificationKind::error, message, std::move(actionLabel),
                                           std::move(onAction)));
}

void NotificationService::show(AppNotificationPtr notice)
{
    // A null notice leaves the current one and its timer untouched.
    if (!notice)
        return;
    m_current = std::move(notice);
    cancelTimer();
    const qint64 ms = m_current->actionLabel() ? kWithActionMs : kShortMs;
    m_hideTimer = m_clock->startTimer(ms, [this] { hide(); });
    Q_EMIT changed();
}

void NotificationService::hide()
{
    cancelTimer();
    if (!m_current)
        return;
    m_current.reset();
    Q_EMIT changed();
}

void NotificationService::dispose()
{
    cancelTimer();
    // Only receivers of changed are cut; the current notice stays.
    disconnect(this, &NotificationService::changed, nullptr, nullptr);
}

} // namespace kiv
