/*
 * Picks the notification implementation at compile time: toasts on Windows, the freedesktop
 * service elsewhere.
 */
#include "platform/desktop_notifications.h"

namespace kiv::platform {

#ifdef Q_OS_WIN
std::shared_ptr<DesktopNotifications> windowsToastNotifications();
#endif

std::shared_ptr<DesktopNotifications> systemDesktopNotifications()
{
#ifdef Q_OS_WIN
    return windowsToastNotifications();
#else
    return freedesktopNotifications();
#endif
}

} // namespace kiv::platform
