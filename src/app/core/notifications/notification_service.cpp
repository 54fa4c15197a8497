#include "core/notifications/notification_service.h"

#include "core/async.h"

namespace kiv {

NotificationService::NotificationService(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_token(std::make_shared<Token>(Token{this}))
{
}

NotificationService::~NotificationService()
{
    cancelTimer();
    m_token->service = nullptr;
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
    if (!notice)
        return;
    m_current = std::move(notice);
    const quint64 id = ++m_nextTimerId;
    m_timerId = id;
    const qint64 ms = m_current->actionLabel() ? kWithActionMs : kShortMs;
    fireAndForget(hideAfter(m_clock, ms, m_token, id), "notice hide timer");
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
    disconnect(this, &NotificationService::changed, nullptr, nullptr);
}

QCoro::Task<> NotificationService::hideAfter(std::shared_ptr<Clock> clock, qint64 ms, std::weak_ptr<Token> token,
                                             quint64 timerId)
{
    co_await clock->sleep(ms);
    const auto alive = token.lock();
    if (!alive || !alive->service || alive->service->m_timerId != timerId)
        co_return;
    alive->service->hide();
}

} // namespace kiv
