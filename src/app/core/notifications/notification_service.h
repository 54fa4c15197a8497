#pragma once
// The one source of in-app notices: one notice at a time, replaced by the
// next, hidden after 3 s (6 s when it carries an action label).
#include "core/clock.h"
#include "core/notifications/app_notification.h"

#include <QObject>

#include <memory>

namespace kiv {

class NotificationService : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kShortMs = 3000;
    static constexpr qint64 kWithActionMs = 6000;

    explicit NotificationService(std::shared_ptr<Clock> clock = systemClock(), QObject *parent = nullptr);
    ~NotificationService() override;

    void success(const QString &message);
    void warning(const QString &message, std::optional<QString> actionLabel = std::nullopt,
                 std::function<void()> onAction = {});
    void error(const QString &message, std::optional<QString> actionLabel = std::nullopt,
               std::function<void()> onAction = {});

    // Makes the notice current at once and restarts the hide timer with its
    // own duration.
    void show(AppNotificationPtr notice);
    // Clears the current notice; without one nothing changes and nobody hears.
    void hide();
    // Cancels the hide timer and drops every listener.
    void dispose();

    AppNotificationPtr current() const { return m_current; }
    bool hideTimerRunning() const { return m_timerId != 0; }

Q_SIGNALS:
    void changed();

private:
    struct Token
    {
        NotificationService *service;
    };
    static QCoro::Task<> hideAfter(std::shared_ptr<Clock> clock, qint64 ms, std::weak_ptr<Token> token,
                                   quint64 timerId);
    void cancelTimer() { m_timerId = 0; }

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Token> m_token;
    AppNotificationPtr m_current;
    // The running hide timer, 0 for none. A sleep cannot be called off, so a
    // cancelled timer is one whose id no longer matches: it wakes and does nothing.
    quint64 m_timerId = 0;
    quint64 m_nextTimerId = 0;
};

} // namespace kiv
