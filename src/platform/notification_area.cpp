/*
 * Shows the program's tray icon through QSystemTrayIcon, with a menu whose two entries emit
 * `openRequested` and `exitRequested`. The icon object is created on the first successful
 * `addIcon` and then reused. `removeIcon` only hides it.
 */
#include "platform/notification_area.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kiv::platform {

namespace {

class SystemNotificationArea final : public NotificationArea
{
public:
    SystemNotificationArea(const QIcon &icon, QObject *parent) : NotificationArea(parent), m_icon(icon)
    {
        // The menu entries emit this object's signals directly, so the owner connects to those
        // signals alone.
        m_menu.addAction(QStringLiteral("Open kiv"), this, &NotificationArea::openRequested);
        m_menu.addAction(QStringLiteral("Exit"), this, &NotificationArea::exitRequested);
    }

    bool hostAvailable() const override
    {
#ifdef Q_OS_WIN
        // Windows always has a notification area; a failed add is retried at the next close.
        return true;
#else
        return QSystemTrayIcon::isSystemTrayAvailable();
#endif
    }

    bool addIcon() override
    {
        // Checked on every add, since the tray host can appear or disappear while the program
        // runs.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        // Created only once, so later adds do not duplicate the `activated` connection.
        if (!m_tray) {
            m_tray = std::make_unique<QSystemTrayIcon>(m_icon);
            m_tray->setToolTip(QStringLiteral("kiv"));
            m_tray->setContextMenu(&m_menu);
            // The tray icon is owned by this object, so the captured `this` outlives the
            // connection.
            connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                    Q_EMIT openRequested();
            });
        }
        m_tray->show();
        // Visibility after `show()` stands in for whether the system accepted the icon.
        return m_tray->isVisible();
    }

    void removeIcon() override
    {
        // Hides the icon but keeps the object, ready for the next `addIcon`.
        if (m_tray)
            m_tray->hide();
    }

    bool iconShown() const override
    {
        return m_tray && m_tray->isVisible();
    }

private:
    QIcon m_icon;
    QMenu m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace

std::unique_ptr<NotificationArea> makeSystemNotificationArea(const QIcon &icon, QObject *parent)
{
    return std::make_unique<SystemNotificationArea>(icon, parent);
}

} // namespace kiv::platform
