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
    bool hideTimerRunning() const { return m_hideTimer != nullptr; }

Q_SIGNALS:
    void changed();

private:
    void cancelTimer() { m_hideTimer.reset(); }

    std::shared_ptr<Clock> m_clock;
    AppNotificationPtr m_current;
    // At most one; dropping it calls it off.
    std::unique_ptr<Clock::Timer> m_hideTimer;
};

} // namespace kiv
