#include <QtGlobal>
#ifdef Q_OS_WIN
// Windows toasts through the WinRT notification manager.
#include "platform/desktop_notifications.h"
#include "platform/tool_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <optional>

#include <windows.h>
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.UI.Notifications.h>

namespace kiv::platform {

namespace {

using namespace winrt::Windows::Data::Xml::Dom;
using namespace winrt::Windows::UI::Notifications;

winrt::hstring toH(const QString &s)
{
    return winrt::hstring(reinterpret_cast<const wchar_t *>(s.utf16()), winrt::hstring::size_type(s.size()));
}

class WindowsToastNotifications final : public DesktopNotifications
{
public:
    QCoro::Task<bool> init(QString appName, QString appUserModelId, QString activatorGuid,
                           ClickHandler onClick) override
    {
        m_onClick = std::make_shared<ClickHandler>(std::move(onClick));
        try {
            winrt::init_apartment(winrt::apartment_type::single_threaded);
        } catch (...) {
            // Already initialised for this thread.
        }
        // The process has carried the id since its start (the runner sets it
        // before any window); the toasts need its registration as well.
        const QString icon =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/kiv.ico"));
        co_await registerToastApp(processToolRunner(), appUserModelId, appName, icon, activatorGuid);
        try {
            m_notifier = ToastNotificationManager::CreateToastNotifier(toH(appUserModelId));
        } catch (...) {
            co_return false;
        }
        co_return true;
    }

    QCoro::Task<bool> show(quint32 id, QString title, QString body, QString payload) override
    {
        if (!m_notifier)
            co_return false;
        try {
            // A toast of an id that is not registered, or switched off by the
            // user or a policy, is dropped without an error from Show.
            if (m_notifier->Setting() != NotificationSetting::Enabled)
                co_return false;
            XmlDocument doc;
            doc.LoadXml(toH(toastXml(title, body, payload)));
            ToastNotification toast(doc);
            // The same tag replaces the toast on screen.
            toast.Tag(toH(QString::number(id)));
            toast.Group(toH(QStringLiteral("kiv")));
            if (!payload.isEmpty()) {
                auto onClick = m_onClick;
                QPointer<QCoreApplication> app(QCoreApplication::instance());
                toast.Activated([onClick, app, payload](auto &&, auto &&) {
                    // Raised on a system thread; the handler runs on the event loop.
                    if (app)
                        QMetaObject::invokeMethod(app, [onClick, payload] {
                            if (*onClick)
                                (*onClick)(payload);
                        });
                });
            }
            m_notifier->Show(toast);
        } catch (...) {
            co_return false;
        }
        co_return true;
    }

private:
    std::shared_ptr<ClickHandler> m_onClick;
    std::optional<ToastNotifier> m_notifier;
};

} // namespace

std::shared_ptr<DesktopNotifications> windowsToastNotifications()
{
    return std::make_shared<WindowsToastNotifications>();
}

} // namespace kiv::platform
#endif
