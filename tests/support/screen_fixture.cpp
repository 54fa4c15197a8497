/*
 * Puts the shared stores in the temporary folder and saves quiet settings in the constructor. The
 * AppController is built lazily over the fake clock and scripted engine, and the notice-host root
 * is built on top of it. Teardown keeps a fixed order: wait for running work, drop the root and
 * then the controller, advance the clock, spin the loop, then drop the engine and the shared
 * stores. The static subscription builders date everything from a separate static clock, not from
 * a fixture's own clock.
 */
#include "screen_fixture.h"

#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/widgets/notification_host.h"
#include "features/remote/push.h"
#include "features/subscription/data/share_links.h"
#include "storage/storage.h"

#include "wait_task.h"

#include <QCoreApplication>
#include <QTest>

namespace kiv::test {

namespace {

constexpr qint64 kDay = 86'400;

qint64 nowSeconds(const FakeClock &clock)
{
    // Integer division truncates milliseconds to whole seconds.
    return clock.nowMs() / 1000;
}

const FakeClock &fixtureClock()
{
    // One clock is shared by all static builders. Advancing a fixture's clock member never moves
    // the dates these builders compute.
    static const FakeClock clock;
    return clock;
}

} // namespace

ScreenFixture::ScreenFixture()
{
    prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
    vault = std::make_shared<ProtectedStore>(dir.filePath(QStringLiteral("protected")),
                                             std::make_shared<MemoryKeySource>());
    // Made shared before the settings are saved through Storage below.
    PreferenceStore::setShared(prefs);
    ProtectedStore::setShared(vault);
    AppSettings quiet;
    quiet.pingOnOpen = false;
    quiet.updateOnLaunch = false;
    quiet.autoFastest = false;
    quiet.proxyMode = ProxyMode::proxyOnly;
    // run() waits for the save, so the controller built later starts from these settings.
    run(Storage().saveSettings(quiet));
    // Reminders of expiring fixtures go to a recorder, never to the desktop.
    Push::setNotifications(notifications);
}

ScreenFixture::~ScreenFixture()
{
    // Checks and downloads the test started without waiting end first, so
    // nothing they hold outlives the test.
    if (m_app)
        (void)QTest::qWaitFor(
            [this] { return !m_app->pinging && !m_app->refreshing && m_app->runningUpdates == 0; }, 15000);
    // The host was built with a pointer to the controller's notifications, so it must go before
    // the controller.
    m_root.reset();
    m_app.reset();
    // Wakes the sleeping timers so that they see the controller gone and end.
    clock->advance(24LL * 3600 * 1000);
    // Work the controller left running (downloads past their deadline, checks)
    // ends on the loop's next turns.
    QTest::qWait(50);
    engine.reset();
    // The shared stores are cleared only after the controller and the loop's leftover work are
    // gone.
    PreferenceStore::setShared(nullptr);
    ProtectedStore::setShared(nullptr);
    Push::setNotifications(nullptr);
}

AppController &ScreenFixture::app()
{
    // Options are read once, so changing localeName, clock or engine after the first call has no
    // effect on this controller.
    if (!m_app) {
        AppController::Options o;
        o.clock = clock;
        o.backend = engine;
        o.localeName = localeName;
        m_app = std::make_unique<AppController>(o);
    }
    return *m_app;
}

AppController &ScreenFixture::start(const QList<Subscription> &subs, std::optional<QString> selectedId)
{
    Storage storage;
    // An empty list is not written, so the store stays as it is.
    if (!subs.isEmpty())
        run(storage.saveSubscriptions(subs));
    if (selectedId)
        storage.saveSelected(*selectedId);
    AppController &c = app();
    // Start-up runs to its end on a nested loop before the controller is handed back.
    run(c.init());
    // The engine's first status arrives from the event loop.
    QTest::qWait(10);
    return c;
}

NotificationHost *ScreenFixture::root()
{
    if (!m_root) {
        m_navigator = new Navigator;
        // Calling root() first also builds the controller through app() if it does not exist yet.
        m_root = std::make_unique<NotificationHost>(&app().notifications, m_navigator);
        Navigator::setCurrent(m_navigator);
    }
    return m_root.get();
}

Navigator *ScreenFixture::navigator()
{
    // root() makes the navigator as a side effect, so this may also build the host and the
    // controller.
    root();
    return m_navigator;
}

void ScreenFixture::publish(const VpnStatus &status)
{
    engine->publish(status);
    // The engine delivers statuses through zero-delay timers, so this short wait lets the
    // controller receive them.
    QTest::qWait(5);
}

Server ScreenFixture::server(const QString &link)
{
    auto s = parseLink(link);
    // The assertion fires only in debug builds.
    Q_ASSERT_X(s.has_value(), "ScreenFixture::server", "fixture link does not read");
    return *s;
}

Subscription ScreenFixture::several(const QString &id)
{
    Subscription s(id, QStringLiteral("Nebula VPN"), QStringLiteral("https://sub.example.com/s/") + id);
    const qint64 now = nowSeconds(fixtureClock());
    // 3 GiB and 9 GiB of a 100 GiB allowance, expiring 20 days ahead: with now at 1,700,000,000 s,
    // that is 1,701,728,000.
    s.userInfo = UserInfo(3LL << 30, 9LL << 30, 100LL << 30, now + 20 * kDay);
    s.webUrl = QStringLiteral("https://nebula.example.com");
    s.supportUrl = QStringLiteral("https://t.me/nebula_support");
    // Last updated one hour before the static clock's current time.
    s.updatedAt = QDateTime::fromMSecsSinceEpoch(fixtureClock().nowMs() - 3600'000);
    s.servers = {
        server(QStringLiteral("vless://0b5e2c9a-6f5d-4c1e-9a8b-1c2d3e4f5a6b@de1.example.com:443"
                              "?security=tls&type=ws&sni=de1.example.com#%F0%9F%87%A9%F0%9F%87%AA%20Germany")),
        server(QStringLiteral("trojan://secret@nl1.example.com:443#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands")),
        server(QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@fi1.example.com:8388#%F0%9F%87%AB%F0%9F%87%AE%20Finland")),
        server(QStringLiteral("trojan://secret@us1.example.com:443#%F0%9F%87%BA%F0%9F%87%B8%20United%20States")),
        server(QStringLiteral(
            "hysteria2://pass@jp1.example.com:443?sni=jp1.example.com#%F0%9F%87%AF%F0%9F%87%B5%20Japan")),
        server(QStringLiteral("trojan://secret@tr1.example.com:443#%F0%9F%87%B9%F0%9F%87%B7%20Turkey")),
    };
    return s;
}

Subscription ScreenFixture::noticesOnly(const QString &id)
{
    Subscription s(id, QStringLiteral("Quiet Provider"), QStringLiteral("https://sub.example.com/n/") + id);
    s.notices = {QStringLiteral("Подписка приостановлена: оплатите продление"),
                 QStringLiteral("Поддержка: https://t.me/quiet_support")};
    return s;
}

Subscription ScreenFixture::expiring(const QString &id)
{
    Subscription s(id, QStringLiteral("Short Term"), QStringLiteral("https://sub.example.com/e/") + id);
    const qint64 now = nowSeconds(fixtureClock());
    // 10 + 36 = 46 of 50 GiB gives the 92 % usage; the expiry is now + 172,800 s.
    s.userInfo = UserInfo(10LL << 30, 36LL << 30, 50LL << 30, now + 2 * kDay);
    s.params.set(QStringLiteral("renew-url"), QStringLiteral("https://short.example.com/renew"));
    s.servers = {
        server(QStringLiteral("trojan://secret@pl1.example.com:443#%F0%9F%87%B5%F0%9F%87%B1%20Poland")),
        server(QStringLiteral("trojan://secret@se1.example.com:443#%F0%9F%87%B8%F0%9F%87%AA%20Sweden")),
    };
    return s;
}

Subscription ScreenFixture::lite(int count, const QString &id)
{
    Subscription s(id, QStringLiteral("Lite Provider"), QStringLiteral("https://sub.example.com/l/") + id);
    s.params.set(QStringLiteral("lite-mode"), QStringLiteral("true"));
    // Names repeat every five: a count of 7 gives Auto, Europe, Asia, America, Reserve, Auto,
    // Europe on hosts lite1 to lite7.
    static const char *const names[] = {"Auto", "Europe", "Asia", "America", "Reserve"};
    for (int i = 0; i < count; ++i)
        s.servers.append(server(
            QStringLiteral("trojan://secret@lite%1.example.com:443#%2").arg(i + 1).arg(QLatin1String(names[i % 5]))));
    return s;
}

Subscription ScreenFixture::providerPalette(const QString &id)
{
    Subscription s(id, QStringLiteral("Orange Net"), QStringLiteral("https://sub.example.com/p/") + id);
    // The palette is stored as JSON text in a subscription parameter.
    s.params.set(QStringLiteral("color-profile"),
                 QStringLiteral(R"({"background":"#1B1020","surface":"#2A1A30","accent":"#FF7A1A"})"));
    s.supportUrl = QStringLiteral("https://orange.example.com/help");
    s.userInfo = UserInfo(1LL << 30, 2LL << 30, 0, 0);
    s.servers = {
        server(QStringLiteral("trojan://secret@or1.example.com:443#%F0%9F%87%AB%F0%9F%87%B7%20France")),
        server(QStringLiteral("trojan://secret@or2.example.com:443#%F0%9F%87%AC%F0%9F%87%A7%20Britain")),
    };
    return s;
}

Subscription ScreenFixture::manual()
{
    // Uses the reserved manual id and an empty URL, with the manual flag set.
    Subscription s(Subscription::manualId, QStringLiteral("Добавлено вручную"), QString());
    s.manual = true;
    s.servers = {
        server(QStringLiteral("socks://proxy.example.net:1080#Office%20SOCKS")),
        server(QStringLiteral("trojan://secret@home.example.com:8443#Home")),
    };
    return s;
}

} // namespace kiv::test
