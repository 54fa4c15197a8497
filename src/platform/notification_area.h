#pragma once
#include <QObject>

#include <memory>

class QIcon;

namespace kiv::platform {

// The notification-area (tray) icon with its two-entry menu.
class NotificationArea : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the desktop has a tray host at all. Where there is none, a
    // hidden window could not be reached again.
    virtual bool hostAvailable() const = 0;
    // Adds the icon; returns whether the system accepted it.
    virtual bool addIcon() = 0;
    virtual void removeIcon() = 0;
    virtual bool iconShown() const = 0;

Q_SIGNALS:
    // A left click or double click on the icon, or "Open kiv".
    void openRequested();
    // "Exit" in the menu.
    void exitRequested();
};

// The system's tray through Qt; `icon` is the program's icon.
std::unique_ptr<NotificationArea> makeSystemNotificationArea(const QIcon &icon, QObject *parent = nullptr);

} // namespace kiv::platform
