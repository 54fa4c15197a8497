// Desktop notifications through org.freedesktop.Notifications.
#include "platform/desktop_notifications.h"

#include <QCoro/QCoroSignal>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kiv::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

// Sends the call with a 5-second timeout. It waits for `finished` only while the call is still
// pending, because a call that has already completed will not emit that signal again and the wait
// would never end. On failure or timeout the reply is an error message, so callers check its type.
QCoro::Task<QDBusMessage> callBus(QDBusMessage message)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

// Each coroutine takes `shared_from_this()` on entry, which keeps the object alive across its
// suspensions. This requires the object to be owned by a `shared_ptr`, which is why the factory
// uses `make_shared`.
class FreedesktopNotifications final : public QObject,
                                       public DesktopNotifications,
                                       public std::enable_shared_from_this<FreedesktopNotifications>
{
    Q_OBJECT
public:
    QCoro::Task<bool> init(QString appName, QString, QString, ClickHandler onClick) override
    {
        auto keep = shared_from_this();
        m_appName = appName;
        m_onClick = std::move(onClick);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            co_return false;
        // Connects to `ActionInvoked` only once across repeated init calls. A failed connect
        // leaves `m_listening` false, so the next init tries again.
        if (!m_listening) {
            m_listening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                      SLOT(onAction(uint, QString)));
        }
        const QDBusMessage reply = co_await callBus(
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            co_return false;
        // Markup escaping in `show` is switched on only when the server lists "body-markup" among
        // its capabilities.
        m_markup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
        co_return true;
    }

    QCoro::Task<bool> show(quint32 id, QString title, QString body, QString payload) override
    {
        auto keep = shared_from_this();
        if (!QDBusConnection::sessionBus().isConnected())
            co_return false;
        // Push texts come from outside: a server that reads markup must not read theirs.
        if (m_markup)
            body = body.toHtmlEscaped();
        QStringList actions;
        if (!payload.isEmpty())
            actions << QStringLiteral("default") << QString();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // Notify arguments, in order: app name, replaces_id (the server id we last got for this
        // id, or 0 for a new notification), an empty icon, summary, body, actions, empty hints,
        // and an expiry of -1 for the server's default.
        call << m_appName << quint32(m_onScreen.value(id, 0)) << QString() << title << body << actions << QVariantMap()
             << qint32(-1);
        const QDBusMessage reply = co_await callBus(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            co_return false;
        const quint32 shown = reply.arguments().constFirst().toUInt();
        // When the server answers with a new id, the old id's payload is dropped. Example: our id
        // 7 shown as server id 12, then shown again as 15, removes payload 12 and maps 7 to 15.
        if (const auto previous = m_onScreen.find(id); previous != m_onScreen.end() && *previous != shown)
            m_payloads.remove(*previous);
        m_onScreen.insert(id, shown);
        // An empty payload clears any payload stored for this server id, so a click on the
        // replacement does nothing.
        if (payload.isEmpty())
            m_payloads.remove(shown);
        else
            m_payloads.insert(shown, payload);
        co_return true;
    }

private Q_SLOTS:
    void onAction(uint id, const QString &key)
    {
        // Ignores every action except "default", and does nothing when no handler was given.
        if (key != QLatin1String("default") || !m_onClick)
            return;
        const auto it = m_payloads.constFind(id);
        if (it != m_payloads.constEnd())
            m_onClick(*it);
    }

private:
    QString m_appName;
    ClickHandler m_onClick;
    bool m_listening = false;
    bool m_markup = false;
    // Our id -> the server's id of the notification on screen.
    QHash<quint32, quint32> m_onScreen;
    // The server's id -> payload.
    QHash<quint32, QString> m_payloads;
};

} // namespace

std::shared_ptr<DesktopNotifications> freedesktopNotifications()
{
    return std::make_shared<FreedesktopNotifications>();
}

} // namespace kiv::platform

#include "freedesktop_notifications.moc"
