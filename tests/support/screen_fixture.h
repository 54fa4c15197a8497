#pragma once
// What every screen test stands on: the real AppController over a scripted
// engine and a hand-moved clock, stores in a temporary folder, a root like the
// window's (a notice host over the navigator) and fixture subscriptions.
#include "app_controller.h"
#include "navigator.h"

#include "fake_clock.h"
#include "recording_notifications.h"
#include "scripted_engine.h"

#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace kiv {
class NotificationHost;
class PreferenceStore;
class ProtectedStore;
} // namespace kiv

namespace kiv::test {

class ScreenFixture
{
public:
    // Quiet settings (no ping on open, no update on launch, proxy mode) are
    // stored before anything starts.
    ScreenFixture();
    ~ScreenFixture();
    ScreenFixture(const ScreenFixture &) = delete;
    ScreenFixture &operator=(const ScreenFixture &) = delete;

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<ProtectedStore> vault;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    // The system locale the controller is made with.
    QString localeName = QStringLiteral("ru_RU");
    // What the desktop would have shown (expiry reminders, notices).
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();

    // Stores `subs` (and the selection, when given), makes the controller and
    // runs its start-up to the end.
    AppController &start(const QList<Subscription> &subs = {}, std::optional<QString> selectedId = std::nullopt);
    // The controller made by start(); made without start-up when start() was not called.
    AppController &app();

    // The root the window shows: a notice host over the navigator, made on
    // first use and registered as the application's navigator. Owned here.
    NotificationHost *root();
    Navigator *navigator();

    // Publishes a status through the engine and lets the controller see it.
    void publish(const VpnStatus &status);

    // Fixture subscriptions.
    // Six servers of several kinds and countries, usage and an expiry in 20 days.
    static Subscription several(const QString &id = QStringLiteral("1700000000001"));
    // Only provider notices (message rows), no server to dial.
    static Subscription noticesOnly(const QString &id = QStringLiteral("1700000000002"));
    // Expires in two days; 92 % of its traffic used.
    static Subscription expiring(const QString &id = QStringLiteral("1700000000003"));
    // A provider in lite mode with `count` servers.
    static Subscription lite(int count = 3, const QString &id = QStringLiteral("1700000000004"));
    // A provider palette (its own colours) and a support address.
    static Subscription providerPalette(const QString &id = QStringLiteral("1700000000005"));
    // The manual bucket holding two hand-added servers.
    static Subscription manual();
    // A server from a share link; asserts that it reads.
    static Server server(const QString &link);

private:
    std::unique_ptr<AppController> m_app;
    std::unique_ptr<NotificationHost> m_root;
    Navigator *m_navigator = nullptr;
};

} // namespace kiv::test
