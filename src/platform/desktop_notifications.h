#pragma once
// Desktop notifications (toasts): a title, a body and an optional payload that
// a click hands back to the program. No buttons, images or input fields.
#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>

namespace kiv::platform {

class ToolRunner;

// The program's user model id on Windows: the process carries it from its
// start, and its toasts are shown under the registration of it.
inline constexpr char16_t kAppUserModelId[] = u"App.Kiv.Client";
// The program's own notification activator.
inline constexpr char16_t kToastActivatorGuid[] = u"{6E3C1F52-8A4D-4B7E-9C21-5D0F7A9B3E64}";

class DesktopNotifications
{
public:
    using ClickHandler = std::function<void(const QString &payload)>;

    virtual ~DesktopNotifications() = default;

    // Registers the program with the system; false when the system's
    // notification service cannot be reached. `onClick` receives the payload
    // of a clicked notification.
    virtual QCoro::Task<bool> init(QString appName, QString appUserModelId, QString activatorGuid,
                                   ClickHandler onClick) = 0;
    // Shows one notification; a notification of an id already shown replaces
    // it on screen. An empty payload gives a notification without one.
    // False when it was not shown.
    virtual QCoro::Task<bool> show(quint32 id, QString title, QString body, QString payload) = 0;
};

// org.freedesktop.Notifications on the session bus.
std::shared_ptr<DesktopNotifications> freedesktopNotifications();
// The implementation of the system this program runs on.
std::shared_ptr<DesktopNotifications> systemDesktopNotifications();

// The toast document of a Windows notification: title, body and the payload
// as its launch argument (left out when empty), all escaped.
QString toastXml(const QString &title, const QString &body, const QString &payload);

// Windows drops the toasts of a program not installed from its store unless
// its user model id is registered: for the current user, with the name and
// icon the toasts show and the activator, written with "reg". True when every
// value was written.
QCoro::Task<bool> registerToastApp(std::shared_ptr<ToolRunner> tools, QString appUserModelId, QString displayName,
                                   QString iconPath, QString activatorGuid);

} // namespace kiv::platform
