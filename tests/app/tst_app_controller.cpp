#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/share_links.h"

#include "fake_clock.h"
#include "wait_task.h"
#include "test_http_server.h"
#include "scripted_engine.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::FakeClock;
using kiv::test::run;
using kiv::test::ScriptedEngine;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;

namespace {

// A loopback port nothing listens on: connects are refused at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

Server trojan(const QString &name, quint16 port)
{
    auto s = parseLink(QStringLiteral("trojan://secret@127.0.0.1:%1#%2").arg(port).arg(name));
    Q_ASSERT(s);
    return *s;
}

Subscription sub(const QString &id, QList<Server> servers)
{
    Subscription s(id, QStringLiteral("Title ") + id, QStringLiteral("https://sub.example/") + id);
    s.servers = std::move(servers);
    return s;
}

QString noticeText(const AppController &c)
{
    const auto n = c.notifications.current();
    return n ? n->message() : QString();
}

} // namespace

class TestAppController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<PreferenceStore> m_prefs;
    std::shared_ptr<ProtectedStore> m_vault;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<ScriptedEngine> m_engine;
    std::unique_ptr<AppController> m_c;
    std::unique_ptr<QTcpServer> m_listener;

    quint16 openPort()
    {
        if (!m_listener) {
            m_listener = std::make_unique<QTcpServer>();
            m_listener->listen(QHostAddress::LocalHost, 0);
        }
        return m_listener->serverPort();
    }

    void store(const QList<Subscription> &list) { run(Storage().saveSubscriptions(list)); }

    AppController &make()
    {
        AppController::Options o;
        o.clock = m_clock;
        o.backend = m_engine;
        o.localeName = QStringLiteral("ru_RU");
        m_c = std::make_unique<AppController>(o);
        return *m_c;
    }
    AppController &started()
    {
        AppController &c = make();
        run(c.init());
        // The engine's first status arrives from the event loop.
        QTest::qWait(10);
        return c;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        m_vault = std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("protected")),
                                                   std::make_shared<MemoryKeySource>());
        PreferenceStore::setShared(m_prefs);
        ProtectedStore::setShared(m_vault);
        m_clock = std::make_shared<FakeClock>();
        m_engine = std::make_shared<ScriptedEngine>();
        // Nothing automatic unless a test asks for it.
        AppSettings quiet;
        quiet.pingOnOpen = false;
        quiet.updateOnLaunch = false;
        quiet.autoFastest = false;
        quiet.proxyMode = ProxyMode::proxyOnly;
        run(Storage().saveSettings(quiet));
    }
    void cleanup()
    {
        m_c.reset();
        // Wakes the sleeping timers so that they see the controller gone and end.
        m_clock->advance(24LL * 3600 * 1000);
        QCoreApplication::processEvents();
        m_engine.reset();
        m_listener.reset();
        PreferenceStore::setShared(nullptr);
        ProtectedStore::setShared(nullptr);
    }

    void startsEmpty()
    {
        m_prefs->remove(prefkeys::settings);
        AppController &c = make();
        QSignalSpy changes(&c, &AppController::changed);
        run(c.init());
        QVERIFY(c.ready);
        QVERIFY(changes.count() >= 1);
        QVERIFY(c.settings.proxyMode == ProxyMode::proxyOnly);
        QVERIFY(c.subscriptions.isEmpty());
        QVERIFY(!c.selected());
        QVERIFY(!c.activeSub());
        QCOMPARE(c.coreVersion, QStringLiteral("Xray-core v25.1.1"));
        QCOMPARE(c.hwid(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QTRY_VERIFY(m_engine->current.is(vpn_state::idle));
        QVERIFY(m_engine->started.isEmpty());
        QCOMPARE(m_engine->measures, 0);
        QVERIFY(!c.pinging);
        // The device headers are stored for the background refresh.
        QVERIFY(m_prefs->contains(prefkeys::deviceHeaders));
    }

    void restoresSelection()
    {
        const Server a = trojan(QStringLiteral("Alpha"), 1001);
        const Server b = trojan(QStringLiteral("Beta"), 1002);
        // The same server in two subscriptions: the remembered one wins.
        store({sub(QStringLiteral("s1"), {a, b}), sub(QStringLiteral("s2"), {b})});
        Storage().saveSelected(b.id());
        m_prefs->setText(prefkeys::selectedSub, QStringLiteral("s2"));
        m_prefs->setText(prefkeys::activeSub, QStringLiteral("s1"));
        AppController &c = started();
        QCOMPARE(c.activeSubId, std::optional<QString>(QStringLiteral("s2")));
        QCOMPARE(c.selected()->id(), b.id());
        QCOMPARE(c.selectedSub()->id, QStringLiteral("s2"));
        QCOMPARE(c.activeSub()->id, QStringLiteral("s2"));
    }

    void staleRememberedSubscription()
    {
        const Server a = trojan(QStringLiteral("Alpha"), 1001);
        store({sub(QStringLiteral("s1"), {}), sub(QStringLiteral("s2"), {a})});
        Storage().saveSelected(QStringLiteral("gone|id"));
        m_prefs->setText(prefkeys::selectedSub, QStringLiteral("removed"));
        m_prefs->setText(prefkeys::activeSub, QStringLiteral("s1"));
        AppController &c = started();
        QCOMPARE(c.activeSubId, std::optional<QString>(QStringLiteral("s1")));
        // A selection in no subscription falls back to the first server there is.
        QCOMPARE(c.selected()->id(), a.id());
    }

    void deviceFailureStillReady()
    {
        m_engine->failDevice = true;
        AppController &c = make();
        run(c.init());
        QVERIFY(c.ready);
        QCOMPARE(c.error, std::optional<QString>(QStringLiteral("device query failed")));
        QVERIFY(c.coreVersion.isEmpty());
        m_engine->publish(VpnStatus::connected(QStringLiteral("x"), 1));
        QTest::qWait(20);
        QVERIFY(c.status.is(vpn_state::idle));
    }

    void providerAutoConnect()
    {
        Subscription s = sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())});
        s.params.set(QStringLiteral("subscription-autoconnect"), QStringLiteral("true"));
        store({s});
        AppController &c = started();
        QVERIFY(!c.settings.autoConnectOnLaunch);
        QTRY_COMPARE(m_engine->started.size(), 1);
        QCOMPARE(m_engine->started.first().serverName, QStringLiteral("Alpha"));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
    }

    void toggleRules()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        c.status = VpnStatus::stopping(QStringLiteral("Alpha"));
        run(c.toggle());
        QCOMPARE(m_engine->stops, 0);
        QVERIFY(m_engine->started.isEmpty());

        c.status = VpnStatus::idle();
        run(c.toggle());
        QCOMPARE(m_engine->started.size(), 1);
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.toggle());
        QCOMPARE(m_engine->stops, 1);
        QTRY_VERIFY(c.status.is(vpn_state::idle));
    }

    void connectWithoutServers()
    {
        AppController &c = started();
        run(c.connect());
        QCOMPARE(c.error, std::optional<QString>(L::tr("Сначала добавьте подписку")));
        QVERIFY(c.status.is(vpn_state::idle));
        QVERIFY(!c.connectRunning);
        QVERIFY(m_engine->started.isEmpty());
    }

    void switchesFromDeadServer()
    {
        const Server dead = trojan(QStringLiteral("Dead"), closedPort());
        const Server live = trojan(QStringLiteral("Live"), openPort());
        store({sub(QStringLiteral("s1"), {dead, live})});
        AppController &c = started();
        c.pings.insert(live.id(), 30);
        run(c.connect());
        QCOMPARE(m_engine->started.size(), 1);
        QCOMPARE(m_engine->started.first().serverName, QStringLiteral("Live"));
        QCOMPARE(noticeText(c), L::trf("«{0}» не отвечает, подключаюсь к «{1}»", {QStringLiteral("Dead"),
                                                                                 QStringLiteral("Live")}));
        QCOMPARE(c.pings.value(dead.id()), -1);
        QCOMPARE(c.selectedId, std::optional<QString>(live.id()));
        QCOMPARE(m_prefs->text(prefkeys::selected), std::optional<QString>(live.id()));
    }

    void handPickedIsKept()
    {
        const Server dead = trojan(QStringLiteral("Dead"), closedPort());
        const Server live = trojan(QStringLiteral("Live"), openPort());
        store({sub(QStringLiteral("s1"), {live, dead})});
        AppController &c = started();
        c.settings.autoFastest = true;
        c.pings.insert(live.id(), 30);
        c.lastPingAt = m_clock->monotonicMs();
        c.selectedId = dead.id();
        c.userPicked = true;
        run(c.connect());
        QCOMPARE(m_engine->started.last().serverName, QStringLiteral("Dead"));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        QVERIFY(!c.userPicked);
        // The next plain connect chooses again: the fastest known server.
        run(c.connect());
        QCOMPARE(m_engine->started.last().serverName, QStringLiteral("Live"));
    }

    void singleFlightConnect()
    {
        const Server a = trojan(QStringLiteral("Alpha"), openPort());
        const Server b = trojan(QStringLiteral("Beta"), openPort());
        store({sub(QStringLiteral("s1"), {a, b})});
        AppController &c = started();
        m_engine->holdStart = true;
        auto first = c.connect(a);
        QTRY_COMPARE(m_engine->started.size(), 1);
        QVERIFY(c.connectRunning);
        run(c.connect(b)); // returns at once
        run(c.connect(b));
        QCOMPARE(m_engine->started.size(), 1);
        m_engine->releaseStart();
        run(std::move(first));
        QTRY_COMPARE(m_engine->started.size(), 2);
        QCOMPARE(m_engine->started.at(1).serverName, QStringLiteral("Beta"));
        QTRY_VERIFY(!c.connectRunning);
        QTest::qWait(20);
        QCOMPARE(m_engine->started.size(), 2);
    }

    void pendingSameServerNotRepeated()
    {
        const Server a = trojan(QStringLiteral("Alpha"), openPort());
        store({sub(QStringLiteral("s1"), {a})});
        AppController &c = started();
        m_engine->holdStart = true;
        auto first = c.connect(a);
        QTRY_COMPARE(m_engine->started.size(), 1);
        run(c.connect(a));
        m_engine->releaseStart();
        run(std::move(first));
        QTest::qWait(20);
        QCOMPARE(m_engine->started.size(), 1);
    }

    void tunCheckFailure()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        c.settings.proxyMode = ProxyMode::tun;
        m_engine->prepareFailure = QStringLiteral("Не найдено ядро Xray рядом с программой");
        run(c.connect());
        QCOMPARE(c.error, std::optional<QString>(L::tr("Не найдено ядро Xray рядом с программой")));
        QVERIFY(m_engine->started.isEmpty());
        QVERIFY(c.status.is(vpn_state::idle));
    }

    void providerTunSkipsCheck()
    {
        Subscription s = sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())});
        s.params.set(QStringLiteral("tun-enable"), QStringLiteral("1"));
        store({s});
        AppController &c = started();
        run(c.connect());
        QCOMPARE(m_engine->prepares, 0);
        QCOMPARE(m_engine->started.first().mode, QStringLiteral("tun"));
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        run(c.connect());
        QCOMPARE(m_engine->prepares, 1);
    }

    void engineErrorBecomesErrorLine_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("shown");
        QTest::newRow("geoip") << "failed to load geoip.dat" << L::tr("Не удалось загрузить правила маршрутизации");
        QTest::newRow("config") << "infra/conf: failed to parse json"
                                << L::tr("Сервер настроен с ошибкой. Выберите другой");
        QTest::newRow("admin") << "Для режима VPN запустите kiv от имени администратора"
                               << "Для режима VPN запустите kiv от имени администратора";
        QTest::newRow("english") << "connection reset by peer"
                                 << L::tr("Не удалось подключиться. Подробности в журнале");
    }
    void engineErrorBecomesErrorLine()
    {
        QFETCH(QString, engine);
        QFETCH(QString, shown);
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        m_engine->startError = engine;
        run(c.connect());
        QTRY_VERIFY(c.status.is(vpn_state::error));
        QCOMPARE(c.error, std::optional<QString>(shown));
    }

    void verifiesAfterConnect()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        m_engine->measureResult = -1;
        run(c.connect());
        QTRY_COMPARE(c.error, std::optional<QString>(L::tr("Сервер не отвечает. Выберите другой.")));
    }

    void controlLinks()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Paris"), openPort()),
                                           trojan(QStringLiteral("Amsterdam 2"), openPort())})});
        AppController &c = started();
        run(c.handleLink(QStringLiteral("  KIV://CONNECT/AmSterdam  ")));
        QCOMPARE(m_engine->started.size(), 1);
        QCOMPARE(m_engine->started.first().serverName, QStringLiteral("Amsterdam 2"));
        QTRY_VERIFY(c.status.is(vpn_state::connected));

        // No link key set: a disconnect link asks first.
        run(c.handleLink(QStringLiteral("kiv://disconnect?k=")));
        QCOMPARE(m_engine->stops, 0);
        auto notice = c.notifications.current();
        QVERIFY(notice);
        QCOMPARE(notice->message(), L::tr("Ссылка просит отключить VPN"));
        QCOMPARE(notice->actionLabel(), std::optional<QString>(L::tr("Отключить")));

        c.settings.linkKey = QStringLiteral("s3cret key");
        run(c.handleLink(QStringLiteral("kiv://toggle?k=s3cret+key")));
        QCOMPARE(m_engine->stops, 1);
        QTRY_VERIFY(c.status.is(vpn_state::idle));

        // A wrong key never disconnects silently; the action does it.
        run(c.handleLink(QStringLiteral("kiv://connect")));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.handleLink(QStringLiteral("kiv://disconnect?k=wrong")));
        QCOMPARE(m_engine->stops, 1);
        c.notifications.current()->onAction()();
        QTRY_COMPARE(m_engine->stops, 2);
    }

    void batchUsesAtMostFourWorkers_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("workers");
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("ten") << 10 << 4;
    }
    void batchUsesAtMostFourWorkers()
    {
        QFETCH(int, count);
        QFETCH(int, workers);
        QList<Server> servers;
        for (int i = 0; i < count; ++i)
            servers << trojan(QStringLiteral("S%1").arg(i), quint16(2000 + i));
        store({sub(QStringLiteral("s1"), servers)});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::realDelay;
        m_engine->holdMeasure = true;
        auto batch = c.pingAll();
        QTRY_COMPARE(m_engine->measuring, workers);
        QVERIFY(c.pinging);
        QCOMPARE(c.pingingIds.size(), count);
        m_engine->releaseMeasures();
        run(std::move(batch));
        QCOMPARE(m_engine->maxMeasuring, workers);
        QCOMPARE(m_engine->measures, count);
        QVERIFY(!c.pinging);
        QVERIFY(c.pingingIds.isEmpty());
        QCOMPARE(c.lastPingAt, std::optional<qint64>(m_clock->monotonicMs()));
        for (const Server &s : servers)
            QCOMPARE(c.pings.value(s.id()), 42);
    }

    void emptyBatchStillEnds()
    {
        AppController &c = started();
        run(c.pingAll());
        QVERIFY(c.lastPingAt.has_value());
        QVERIFY(!c.pinging);
    }

    void joinedBatchMeasuresOnlyMissing()
    {
        const Server a = trojan(QStringLiteral("A"), 2001);
        const Server b = trojan(QStringLiteral("B"), 2002);
        const Server d = trojan(QStringLiteral("D"), 2003);
        store({sub(QStringLiteral("s1"), {a, b, d})});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::realDelay;
        c.pings.insert(d.id(), -1); // old, but present: not measured again
        m_engine->holdMeasure = true;
        auto first = c.pingAll(QList<Server>{a});
        QTRY_COMPARE(m_engine->measuring, 1);
        auto second = c.pingAll();
        m_engine->releaseMeasures();
        run(std::move(first));
        run(std::move(second));
        QCOMPARE(m_engine->measures, 2);
        QCOMPARE(c.pings.value(b.id()), 42);
        QCOMPARE(c.pings.value(d.id()), -1);
    }

    void providerPingType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("settingTcp");
        QTest::addColumn<bool>("real");
        QTest::newRow("icmp over real setting") << "ICMP" << false << false;
        QTest::newRow("proxy over tcp setting") << "proxy" << true << true;
        QTest::newRow("none, tcp setting") << "" << true << false;
    }
    void providerPingType()
    {
        QFETCH(QString, type);
        QFETCH(bool, settingTcp);
        QFETCH(bool, real);
        Subscription s = sub(QStringLiteral("s1"), {trojan(QStringLiteral("A"), openPort())});
        if (!type.isEmpty())
            s.params.set(QStringLiteral("ping-type"), type);
        store({s});
        AppController &c = started();
        c.settings.pingMethod = settingTcp ? PingMethod::tcp : PingMethod::realDelay;
        run(c.pingOne(c.subscriptions.first().servers.first(), true));
        QCOMPARE(m_engine->measures, real ? 1 : 0);
        const qint64 value = c.pings.value(c.subscriptions.first().servers.first().id(), -2);
        QVERIFY(value >= 0);
        QCOMPARE(noticeText(c), L::trf("Пинг обновлён: {0} мс", {value}));
    }

    void unreachableTcpIsMinusOne()
    {
        const Server dead = trojan(QStringLiteral("Dead"), closedPort());
        store({sub(QStringLiteral("s1"), {dead})});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::tcp;
        run(c.pingAllWithNotice());
        QCOMPARE(c.pings.value(dead.id()), -1);
        QCOMPARE(noticeText(c), L::trf("{0}: сервер не отвечает", {QStringLiteral("Dead")}));
    }

    void preferredProtocolWins()
    {
        const Server t = trojan(QStringLiteral("T"), 2001);
        const Server v = *parseLink(
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:2002?security=none#V"));
        AppController &c = make();
        c.pings.insert(t.id(), 10);
        c.pings.insert(v.id(), 50);
        c.settings.preferredProtocol = QStringLiteral("vless");
        QCOMPARE(c._bestFromPings({t, v})->id(), v.id());
        c.pings.insert(v.id(), -1);
        QCOMPARE(c._bestFromPings({t, v})->id(), t.id());
        c.settings.preferredProtocol = QStringLiteral("any");
        c.pings.insert(v.id(), 5);
        QCOMPARE(c._bestFromPings({t, v})->id(), v.id());
    }

    void quickBestProbesFirstForty()
    {
        QList<Server> pool;
        const quint16 port = closedPort();
        for (int i = 0; i < 50; ++i)
            pool << trojan(QStringLiteral("S%1").arg(i), port);
        // Distinct ids by name; all refused, so the pool's first server results.
        AppController &c = make();
        const auto best = run(c._quickBest(pool));
        QCOMPARE(c.pings.size(), 40);
        QVERIFY(!c.pings.contains(pool.at(45).id()));
        QCOMPARE(best->id(), pool.first().id());
        QVERIFY(!c.lastPingAt);
    }

    void refreshWithManualBucketOnly()
    {
        Subscription manual(Subscription::manualId, QStringLiteral("Manual"), QString());
        manual.manual = true;
        manual.servers << trojan(QStringLiteral("A"), 2001);
        store({manual});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::realDelay;
        m_engine->holdMeasure = true;
        auto refresh = c.refreshAll();
        QTRY_COMPARE(m_engine->measuring, 1);
        m_clock->advance(5000);
        QTRY_COMPARE(noticeText(c), L::tr("Обновление занимает больше времени…"));
        m_engine->releaseMeasures();
        run(std::move(refresh));
        QCOMPARE(noticeText(c), L::trf("Пинг обновлён: {0} мс", {42}));
    }

    void importsShareLinksIntoManualBucket()
    {
        AppController &c = started();
        const QString one = QStringLiteral("trojan://secret@127.0.0.1:2001#One");
        QVERIFY(run(c.importAny(one)));
        QCOMPARE(c.subscriptions.size(), 1);
        QVERIFY(c.subscriptions.first().manual);
        QCOMPARE(c.selectedId, std::optional<QString>(c.subscriptions.first().servers.first().id()));
        QVERIFY(run(c.importAny(one + QStringLiteral("\r\n\r\ntrojan://secret@127.0.0.1:2002#Two"))));
        QCOMPARE(c.subscriptions.first().servers.size(), 2);
        // Stored: a fresh load sees both.
        QCOMPARE(run(Storage().loadSubscriptions()).first().servers.size(), 2);
    }

    void updatesOnlyDueSubscriptions()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        // A loopback address would read as the provider's notice line.
        const QByteArray body = "trojan://secret@fresh.example:443#Fresh\n";
        for (const char *path : {"/own24", "/default12", "/never", "/off"})
            http.route(path, {TestReply{200, {}, body}});
        const QDateTime ago23h = QDateTime::fromMSecsSinceEpoch(m_clock->nowMs() - 23LL * 3600 * 1000);
        auto at = [&](const char *id, const char *path) {
            Subscription s(QString::fromLatin1(id), QString::fromLatin1(id), http.url(QString::fromLatin1(path)));
            s.servers << trojan(QStringLiteral("Old"), 2009);
            return s;
        };
        Subscription own = at("own", "/own24");
        own.updatedAt = ago23h;
        own.updateHours = 24;
        Subscription def = at("def", "/default12");
        def.updatedAt = ago23h;
        Subscription never = at("never", "/never");
        Subscription off = at("off", "/off");
        off.params.set(QStringLiteral("subscription-auto-update-enable"), QStringLiteral("false"));
        store({own, def, never, off});
        AppController &c = started();
        run(c.updateAllIfNeeded());
        QStringList paths;
        for (const auto &r : http.requests())
            paths << QString::fromLatin1(r.path());
        QVERIFY(paths.contains(QStringLiteral("/default12")));
        QVERIFY(paths.contains(QStringLiteral("/never")));
        QVERIFY(!paths.contains(QStringLiteral("/own24")));
        QVERIFY(!paths.contains(QStringLiteral("/off")));
        QCOMPARE(c.subscriptions.at(1).servers.first().name(), QStringLiteral("Fresh"));
        QCOMPARE(c.subscriptions.at(0).servers.first().name(), QStringLiteral("Old"));
        QCOMPARE(noticeText(c), L::tr("Подписка обновлена"));
        QVERIFY(!c.refreshing);
        QCOMPARE(m_engine->measures, 0);
    }

    void importFailures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "  \n " << L::tr("Вставьте ссылку на подписку или сервер");
        QTest::newRow("no dot") << "word" << L::tr("Это не похоже на ссылку подписки");
        QTest::newRow("damaged crypt link") << "kiv://crypt1/%%%" << DeepLinkException::message();
        // Without a link service the limited link opens to nothing.
        QTest::newRow("limited link, no service") << "kiv://lim1/Abcdefgh12" << DeepLinkException::message();
        QTest::newRow("limited link, bad id") << "KIV://LIM1/short" << DeepLinkException::message();
        QTest::newRow("unreadable config") << "{\"a\": 1}" << L::tr("Не удалось разобрать конфигурацию");
    }
    void importFailures()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        AppController &c = started();
        try {
            run(c.importAny(text));
            QFAIL("no failure");
        } catch (const std::exception &e) {
            QCOMPARE(AppController::_failureText(e), message);
        }
        QVERIFY(c.subscriptions.isEmpty());
    }

    void selectPicksByHand()
    {
        const Server a = trojan(QStringLiteral("Alpha"), openPort());
        const Server b = trojan(QStringLiteral("Beta"), openPort());
        store({sub(QStringLiteral("s1"), {a}), sub(QStringLiteral("s2"), {b})});
        AppController &c = started();
        run(c.connect());
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.select(b, QStringLiteral("s2")));
        QVERIFY(c.userPicked);
        QCOMPARE(c.activeSubId, std::optional<QString>(QStringLiteral("s2")));
        QCOMPARE(m_prefs->text(prefkeys::selected), std::optional<QString>(b.id()));
        // Connected: the pick is connected at once.
        QCOMPARE(m_engine->started.last().serverName, QStringLiteral("Beta"));

        run(c.removeSubscription(QStringLiteral("s2")));
        QCOMPARE(c.selectedId, std::optional<QString>(a.id()));
        QCOMPARE(run(Storage().loadSubscriptions()).size(), 1);
        // The pick's own latency check ends before the controller goes.
        QTRY_VERIFY(c.pingingIds.isEmpty());
    }

    void linkImportFailureOffersManualPaste()
    {
        AppController &c = started();
        QSignalSpy paste(&c, &AppController::pasteRequested);
        run(c.handleLink(QStringLiteral("word")));
        auto notice = c.notifications.current();
        QVERIFY(notice);
        QCOMPARE(notice->message(), L::tr("Это не похоже на ссылку подписки"));
        QCOMPARE(notice->actionLabel(), std::optional<QString>(L::tr("Вставить вручную")));
        notice->onAction()();
        QCOMPARE(paste.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_app_controller.moc"
