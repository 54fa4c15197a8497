/*
 * Runs AppController through start-up, selection, connecting, latency checks, imports and
 * subscription updates, using a ScriptedEngine, a FakeClock and local sockets. Each test gets
 * fresh preference and protected stores in a temporary directory from init(), plus quiet settings
 * so nothing starts by itself. Tests then build the controller with make(), or with started(),
 * which also runs its init(). cleanup() destroys the controller, advances the clock a day and
 * waits, so timers and checks can end before the engine, listeners and shared stores are dropped.
 * run() waits for a coroutine's result, while startTask() leaves it pending with done and outcome
 * to inspect later.
 */
#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/storage/key_source.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/data/subscription_exception.h"
#include "features/vpn/config_builder.h"
#include "platform/user_dirs.h"

#include "app_controller_test_peer.h"
#include "fake_clock.h"
#include "scripted_engine.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QThreadPool>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    // Port 0 asks the system for any free port. The probe is closed before returning, so the
    // number stays free but has no listener, and a connect to it gets a refusal instead of waiting
    // for a time-out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Builds a loopback server by parsing a share link with the given port and with the name as its
// fragment. Tests give different names to servers on one port, and the server ids then still
// differ.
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

// Returns the message of the notification now current, or an empty string when there is none, so a
// test can compare it with the expected localized text.
QString noticeText(const AppController &c)
{
    const auto n = c.notifications.current();
    return n ? n->message() : QString();
}

// An HTTP server that keeps every request waiting until the test answers them all.
class HoldingServer : public QTcpServer
{
public:
    // Listens on loopback at a port the system picks; url() builds every address from that port.
    HoldingServer() { listen(QHostAddress::LocalHost, 0); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    // Number of requests received and not yet answered.
    int waiting() const { return int(m_waiting.size()); }
    // Counts complete requests, one per socket, and is not reset by answerAll().
    int requests = 0;
    // Writes the same 200 reply, with an exact Content-Length and Connection: close, to every held
    // socket, then closes each after the write. Sockets whose request arrives later stay held
    // until the next call.
    void answerAll(const QByteArray &body)
    {
        for (QTcpSocket *socket : std::as_const(m_waiting)) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        }
        // Emptying the list keeps a later call from writing to sockets already answered.
        m_waiting.clear();
    }

protected:
    // Each connection gets its own socket, parented to the server so it is deleted with it, and
    // its own buffer kept alive by the read handler. Data is collected until the header block ends
    // with an empty line, and the socket is then held once; more data from the same socket does
    // not add it again.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Shared so that the buffer lives as long as the lambda that captures it and survives
        // between readyRead calls.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Only the end of the headers is looked for; a body is not parsed, and the contains
            // check stops a socket from being counted twice.
            if (buffer->contains("\r\n\r\n") && !m_waiting.contains(socket)) {
                ++requests;
                m_waiting << socket;
            }
        });
    }

private:
    // Sockets with a complete request that has not been answered, in the order they completed.
    QList<QTcpSocket *> m_waiting;
};

// One A record for any name, in the DNS wire form a DNS-over-HTTPS resolver answers with.
QByteArray dnsAnswer(int a, int b, int c, int d)
{
    QByteArray m = QByteArray::fromHex("000081800001000100000000"
                                       "0161016200"
                                       "00010001");
    m += QByteArray::fromHex("c00c000100010000003c0004");
    // The four octets are appended as one byte each after the fixed prefix, so dnsAnswer(198, 51,
    // 100, 4) ends in the bytes 198, 51, 100 and 4.
    for (int v : {a, b, c, d})
        m.append(char(v));
    return m;
}

// A coroutine that completes at once with false; tests pass it as the answer of a consent prompt
// the user declines.
QCoro::Task<bool> refused()
{
    co_return false;
}

// Builds a routing link: a fixed prefix followed by the JSON encoded as base64url without trailing
// padding. The direct list names direct-only.example, which profileHandedToEngine looks for in the
// built config to see whether the routing reached it.
QString routingLink()
{
    const QByteArray json = R"({"Name":"R","GlobalProxy":"true","DirectSites":["domain:direct-only.example"],)"
                            R"("DirectIp":[],"ProxySites":[],"ProxyIp":[],"BlockSites":[],"BlockIp":[],)"
                            R"("DomainStrategy":"IPIfNonMatch"})";
    return QStringLiteral("happ://routing/onadd/") +
           QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// A key source that answers only once the test lets it.
class HeldKeySource : public QObject, public KeySource
{
    Q_OBJECT
public:
    // The key is kept as given and returned by key() only after release().
    explicit HeldKeySource(QByteArray key) : m_key(std::move(key)) {}
    // While true, every key() call waits. release() clears it and wakes the callers that are
    // waiting.
    bool held = true;
    // Counts key() calls, including those still waiting, so a test can wait until the store has
    // asked for the key.
    int asked = 0;
    // held is cleared before the signal is emitted, so a waiter woken by released sees false and
    // leaves its loop.
    void release()
    {
        held = false;
        Q_EMIT released();
    }
    // Waits on released in a loop, so a wake-up while held is still true makes it wait again. It
    // returns a copy of the key.
    QCoro::Task<QByteArray> key() override
    {
        ++asked;
        while (held)
            co_await qCoro(this, &HeldKeySource::released);
        co_return QByteArray(m_key);
    }
Q_SIGNALS:
    // Emitted only by release(); it wakes every pending key() call at once.
    void released();

private:
    QByteArray m_key;
};

// Qt test fixture. Each private slot is one test, with init() and cleanup() run around it. The
// fields own the stores, clock, engine, controller and local listeners, and each is recreated or
// reset for every test.
class TestAppController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Installed as the shared preference store in init(); tests read it directly to check what the
    // controller saved.
    std::shared_ptr<PreferenceStore> m_prefs;
    // Installed as the shared protected store, with keys held in memory.
    std::shared_ptr<ProtectedStore> m_vault;
    // Shared with the controller. Tests advance it, or set its wall time, to move timers and
    // timestamps without waiting.
    std::shared_ptr<FakeClock> m_clock;
    // The engine the controller talks to. Tests hold, release or fail its steps and count its
    // starts, stops, prepares and measurements.
    std::shared_ptr<ScriptedEngine> m_engine;
    // Owns the controller under test; resetting it destroys the controller while its tasks may
    // still be pending.
    std::unique_ptr<AppController> m_c;
    // Accepting loopback listener for servers that must pass a TCP check; created on first use and
    // dropped in cleanup().
    std::unique_ptr<QTcpServer> m_listener;

    // Starts the listener on the first call only, so every call within one test returns the same
    // port. Connects to it succeed, which is all a TCP check needs.
    quint16 openPort()
    {
        if (!m_listener) {
            m_listener = std::make_unique<QTcpServer>();
            m_listener->listen(QHostAddress::LocalHost, 0);
        }
        return m_listener->serverPort();
    }

    std::unique_ptr<QTcpServer> m_second;
    // A downloaded server whose latency check after an import connects at once.
    QByteArray newServer()
    {
        if (!m_second) {
            m_second = std::make_unique<QTcpServer>();
            m_second->listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        }
        return "trojan://secret@127.0.0.2:" + QByteArray::number(m_second->serverPort()) + "#New\n";
    }

    // Saves the list and waits for the write, so a controller built afterwards reads it at start.
    void store(const QList<Subscription> &list) { run(Storage().saveSubscriptions(list)); }

    // Builds the controller over the shared clock and engine with the ru_RU locale, replacing any
    // earlier one. init() is not called, so a test can connect spies or hold steps before the
    // start.
    AppController &make()
    {
        AppController::Options o;
        o.clock = m_clock;
        o.backend = m_engine;
        o.localeName = QStringLiteral("ru_RU");
        m_c = std::make_unique<AppController>(o);
        return *m_c;
    }
    // Builds the controller and waits for its init(). The short wait after it lets the engine's
    // first status reach the controller before the test goes on.
    AppController &started()
    {
        AppController &c = make();
        run(c.init());
        // The engine's first status arrives from the event loop.
        QTest::qWait(10);
        return c;
    }

private Q_SLOTS:
    // Runs before every test. A new temporary directory gives each test its own stored lists,
    // settings and selection.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        // The memory key source keeps the protected store from asking the platform for a key.
        m_vault = std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("protected")),
                                                   std::make_shared<MemoryKeySource>());
        // The shared stores are installed before any Storage() call, including the settings saved
        // below and the lists tests store.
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
        // Saved now, so every controller built later in the test starts from these quiet settings
        // unless the test overwrites them.
        run(Storage().saveSettings(quiet));
    }
    // Runs after every test. The controller goes first; pending work then gets time to end; only
    // after that are the engine, the listeners and the shared stores dropped.
    void cleanup()
    {
        m_c.reset();
        // Wakes the sleeping timers so that they see the controller gone and end.
        m_clock->advance(24LL * 3600 * 1000);
        QCoreApplication::processEvents();
        // Latency checks started by an import end on loopback within a few turns.
        QTest::qWait(50);
        // The engine outlives the controller and the waits above, so late calls from ending tasks
        // still find it.
        m_engine.reset();
        m_listener.reset();
        m_second.reset();
        PreferenceStore::setShared(nullptr);
        ProtectedStore::setShared(nullptr);
    }

    // A check ends when the port answers or refuses, not at its time-out.
    void tcpCheckEndsWhenAnswered_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("refused") << false;
        QTest::newRow("accepted") << true;
    }
    // The time-out is 60 seconds, but the check must end within 30, so it has to end on the answer
    // or the refusal. A result of 0 or more means connected; a negative one means refused.
    void tcpCheckEndsWhenAnswered()
    {
        QFETCH(bool, listening);
        const quint16 port = listening ? openPort() : closedPort();
        QElapsedTimer watch;
        watch.start();
        const qint64 ms = run(AppController::tcpConnectMs(QStringLiteral("127.0.0.1"), port, 60'000));
        QCOMPARE(ms >= 0, listening);
        QVERIFY(watch.elapsed() < 30'000);
    }

    // With no stored settings, the controller starts from its defaults. init() emits changed at
    // least once, reports the engine's core version and device id, and starts no connection or
    // measurement.
    void startsEmpty()
    {
        // Removes the quiet settings that init() saved, so the defaults are what gets read.
        m_prefs->remove(prefkeys::settings);
        AppController &c = make();
        QSignalSpy changes(&c, &AppController::changed);
        run(c.init());
        QVERIFY(c.ready);
        QVERIFY(changes.count() >= 1);
        // proxyOnly here comes from the defaults, since the stored settings were removed.
        QVERIFY(c.settings.proxyMode == ProxyMode::proxyOnly);
        QVERIFY(c.subscriptions.isEmpty());
        QVERIFY(!c.selected());
        QVERIFY(!c.activeSub());
        QCOMPARE(c.coreVersion, QStringLiteral("Xray-core v25.1.1"));
        QCOMPARE(c.hwid(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        // Polled, because the engine's first status arrives from the event loop after init().
        QTRY_VERIFY(m_engine->current.is(vpn_state::idle));
        QVERIFY(m_engine->started.isEmpty());
        QCOMPARE(m_engine->measures, 0);
        QVERIFY(!c.pinging);
        // The device headers are stored for the background refresh.
        QVERIFY(m_prefs->contains(prefkeys::deviceHeaders));
    }

    // The stored list is read on a worker: a controller gone meanwhile is
    // left alone when the reading ends, at every point it may be waiting.
    void destroyedWhileTheListReads_data()
    {
        QTest::addColumn<int>("turns");
        for (int turns : {0, 1, 3, 10})
            QTest::addRow("after %d turns", turns) << turns;
    }
    // Lists of 3000 and 500 servers make the read long enough that a reset after 0, 1, 3 or 10
    // turns catches it at different stages.
    void destroyedWhileTheListReads()
    {
        QFETCH(int, turns);
        QList<Server> many;
        for (int i = 0; i < 3000; ++i)
            many << trojan(QStringLiteral("S%1").arg(i), quint16(1000 + i % 60000));
        store({sub(QStringLiteral("s1"), many), sub(QStringLiteral("s2"), many.mid(0, 500))});
        AppController &c = make();
        // The task is kept but not awaited, so the controller can be destroyed while it waits for
        // the worker.
        QCoro::Task<> starting = c.init();
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        m_c.reset();
        // The worker's read is allowed to finish. The events processed next deliver its result
        // after the controller is gone, and the test passes if nothing crashes.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30'000));
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }

    // A reload that read the stored text before a write of the list keeps
    // the newer list in memory.
    void reloadKeepsAListWrittenMeanwhile()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Old"), 1001)})});
        AppController &c = started();
        QCOMPARE(c.subscriptions.size(), 1);
        // The reload is started but not awaited, so it reads the stored single-item list before
        // the save below replaces it.
        QCoro::Task<> reloading = c.reloadFromStorage();
        c.subscriptions.append(sub(QStringLiteral("s2"), {trojan(QStringLiteral("New"), 1002)}));
        // _save writes the two-item list while the reload is still pending.
        run(AppControllerTestPeer::_save(c));
        // When it finishes, the reload must keep the two items in memory rather than the single
        // one it read.
        run(std::move(reloading));
        QCOMPARE(c.subscriptions.size(), 2);

        // With no write meanwhile, the stored list comes back.
        c.subscriptions.removeLast();
        // With nothing written meanwhile, the reload restores the two items that _save stored, New
        // being the last.
        run(c.reloadFromStorage());
        QCOMPARE(c.subscriptions.size(), 2);
        QCOMPARE(c.subscriptions.last().servers.first().rawName(), QStringLiteral("New"));
    }

    // The stored selected-subscription key names s2 and the active key names s1; s2 comes out
    // active, so the subscription of the remembered selection wins over the stored active one.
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

    // The selection and the selected subscription point at nothing that exists, while the stored
    // active subscription s1 exists but has no servers.
    void staleRememberedSubscription()
    {
        const Server a = trojan(QStringLiteral("Alpha"), 1001);
        store({sub(QStringLiteral("s1"), {}), sub(QStringLiteral("s2"), {a})});
        // An id found in no subscription.
        Storage().saveSelected(QStringLiteral("gone|id"));
        m_prefs->setText(prefkeys::selectedSub, QStringLiteral("removed"));
        m_prefs->setText(prefkeys::activeSub, QStringLiteral("s1"));
        AppController &c = started();
        // s1 stays active though empty; only the server selection falls back.
        QCOMPARE(c.activeSubId, std::optional<QString>(QStringLiteral("s1")));
        // A selection in no subscription falls back to the first server there is.
        QCOMPARE(c.selected()->id(), a.id());
    }

    // A failing device query still ends init() with ready set, records the engine's error text and
    // leaves the core version empty.
    void deviceFailureStillReady()
    {
        m_engine->failDevice = true;
        AppController &c = make();
        run(c.init());
        QVERIFY(c.ready);
        QCOMPARE(c.error, std::optional<QString>(QStringLiteral("device query failed")));
        QVERIFY(c.coreVersion.isEmpty());
        // After that failure, a connected status published by the engine is not taken up: the
        // controller stays idle.
        m_engine->publish(VpnStatus::connected(QStringLiteral("x"), 1));
        QTest::qWait(20);
        QVERIFY(c.status.is(vpn_state::idle));
    }

    // The subscription's own autoconnect parameter starts a connection at launch, although the
    // autoConnectOnLaunch setting is off.
    void providerAutoConnect()
    {
        Subscription s = sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())});
        s.params.set(QStringLiteral("subscription-autoconnect"), QStringLiteral("true"));
        store({s});
        AppController &c = started();
        QVERIFY(!c.settings.autoConnectOnLaunch);
        // Polled, because the launch connect runs after init() has returned.
        QTRY_COMPARE(m_engine->started.size(), 1);
        QCOMPARE(m_engine->started.first().serverName, QStringLiteral("Alpha"));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
    }

    void toggleRules()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        // While stopping, toggle does nothing: it neither stops nor starts.
        c.status = VpnStatus::stopping(QStringLiteral("Alpha"));
        run(c.toggle());
        QCOMPARE(m_engine->stops, 0);
        QVERIFY(m_engine->started.isEmpty());

        // From idle, toggle starts a connection; from connected, the next toggle stops it.
        c.status = VpnStatus::idle();
        run(c.toggle());
        QCOMPARE(m_engine->started.size(), 1);
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.toggle());
        QCOMPARE(m_engine->stops, 1);
        QTRY_VERIFY(c.status.is(vpn_state::idle));
    }

    // With no subscriptions, connect sets an error asking for a subscription first, stays idle,
    // clears connectRunning and never starts the engine.
    void connectWithoutServers()
    {
        AppController &c = started();
        run(c.connect());
        QCOMPARE(c.error, std::optional<QString>(L::tr("Сначала добавьте подписку")));
        QVERIFY(c.status.is(vpn_state::idle));
        QVERIFY(!c.connectRunning);
        QVERIFY(m_engine->started.isEmpty());
    }

    // Dead comes first and is tried first. Its check is refused, so connect records -1 for it and
    // starts Live, which has a known latency of 30 ms. The notice names both servers, and Live
    // becomes selected in memory and in the preferences.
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
        QCOMPARE(noticeText(c),
                 L::trf("«{0}» не отвечает, подключаюсь к «{1}»", {QStringLiteral("Dead"), QStringLiteral("Live")}));
        QCOMPARE(c.pings.value(dead.id()), -1);
        QCOMPARE(c.selectedId, std::optional<QString>(live.id()));
        QCOMPARE(m_prefs->text(prefkeys::selected), std::optional<QString>(live.id()));
    }

    // Live is first, has a fresh latency, and autoFastest is on, so a plain choice would take
    // Live. Starting Dead shows that the hand pick wins even though Dead's port refuses.
    void handPickedIsKept()
    {
        const Server dead = trojan(QStringLiteral("Dead"), closedPort());
        const Server live = trojan(QStringLiteral("Live"), openPort());
        store({sub(QStringLiteral("s1"), {live, dead})});
        AppController &c = started();
        c.settings.autoFastest = true;
        c.pings.insert(live.id(), 30);
        // Marks the latency as measured now by the FakeClock, so it counts as fresh.
        c.lastPingAt = m_clock->monotonicMs();
        c.selectedId = dead.id();
        c.userPicked = true;
        run(c.connect());
        QCOMPARE(m_engine->started.last().serverName, QStringLiteral("Dead"));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        // Disconnecting clears the hand-pick flag, so the next connect chooses on its own again.
        QVERIFY(!c.userPicked);
        // The next plain connect chooses again: the fastest known server.
        run(c.connect());
        QCOMPARE(m_engine->started.last().serverName, QStringLiteral("Live"));
    }

    // While a start is held, further connects return at once and do not start the engine. The
    // latest request, for Beta, runs once after the first finishes; asking for it twice still
    // gives one start.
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
        // Two calls for Beta while Alpha is held: they leave one pending connect, not two.
        run(c.connect(b)); // returns at once
        run(c.connect(b));
        QCOMPARE(m_engine->started.size(), 1);
        m_engine->releaseStart();
        run(std::move(first));
        QTRY_COMPARE(m_engine->started.size(), 2);
        QCOMPARE(m_engine->started.at(1).serverName, QStringLiteral("Beta"));
        QTRY_VERIFY(!c.connectRunning);
        // A short wait shows that no third start follows.
        QTest::qWait(20);
        QCOMPARE(m_engine->started.size(), 2);
    }

    // A connect to the server already being started is not queued again, so there is one start in
    // total.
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

    // In tun mode the engine's prepare check runs before any start. Its failure text becomes the
    // error, and nothing starts.
    void tunCheckFailure()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        c.settings.proxyMode = ProxyMode::tun;
        // The engine returns this text from its prepare step; the test expects it back through
        // L::tr unchanged.
        m_engine->prepareFailure = QStringLiteral("Не найдено ядро Xray рядом с программой");
        run(c.connect());
        QCOMPARE(c.error, std::optional<QString>(L::tr("Не найдено ядро Xray рядом с программой")));
        QVERIFY(m_engine->started.isEmpty());
        QVERIFY(c.status.is(vpn_state::idle));
    }

    // Tun asked for by the subscription skips the prepare check on the first connect: the engine
    // starts in tun mode with no prepare. The next connect, after a disconnect, runs the check
    // once.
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

    // Each row pairs the engine's error text with the line shown. Known failures map to their own
    // messages, a text already localized passes through as is, and any other text becomes a
    // generic message pointing to the log.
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
    // The start fails with the row's text, which turns the status into error and sets the mapped
    // line.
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

    // A measurement of -1 after connecting means no answer through the new connection, which sets
    // the "server not responding" error.
    void verifiesAfterConnect()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        m_engine->measureResult = -1;
        run(c.connect());
        QTRY_COMPARE(c.error, std::optional<QString>(L::tr("Сервер не отвечает. Выберите другой.")));
    }

    // Control links connect, disconnect and toggle. A disconnect is carried out at once only when
    // the link carries the configured key; otherwise a notice asks first, and its action
    // disconnects.
    void controlLinks()
    {
        store({sub(QStringLiteral("s1"),
                   {trojan(QStringLiteral("Paris"), openPort()), trojan(QStringLiteral("Amsterdam 2"), openPort())})});
        AppController &c = started();
        // Scheme and action match regardless of case and of surrounding spaces, and a partial name
        // matches too, so AmSterdam picks Amsterdam 2.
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

        // The key in the link is form-encoded: the + stands for the space in the stored key.
        c.settings.linkKey = QStringLiteral("s3cret key");
        run(c.handleLink(QStringLiteral("kiv://toggle?k=s3cret+key")));
        QCOMPARE(m_engine->stops, 1);
        QTRY_VERIFY(c.status.is(vpn_state::idle));

        // A wrong key never disconnects silently; the action does it.
        run(c.handleLink(QStringLiteral("kiv://connect")));
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        run(c.handleLink(QStringLiteral("kiv://disconnect?k=wrong")));
        QCOMPARE(m_engine->stops, 1);
        // onAction() returns the callable, and the second pair of parentheses calls it, which
        // disconnects.
        c.notifications.current()->onAction()();
        QTRY_COMPARE(m_engine->stops, 2);
    }

    // Rows: servers checked, and the number of measurements expected to run at once.
    void batchUsesAtMostFourWorkers_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("workers");
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("ten") << 10 << 4;
    }
    // Holding each measurement lets the test see how many run together: two for two servers, at
    // most four for ten.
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
        // Every server is marked as being checked from the start, though only the first few are
        // measured.
        QCOMPARE(c.pingingIds.size(), count);
        m_engine->releaseMeasures();
        run(std::move(batch));
        QCOMPARE(m_engine->maxMeasuring, workers);
        QCOMPARE(m_engine->measures, count);
        QVERIFY(!c.pinging);
        QVERIFY(c.pingingIds.isEmpty());
        // lastPingAt is the FakeClock's monotonic time when the batch ended, which has not moved
        // here.
        QCOMPARE(c.lastPingAt, std::optional<qint64>(m_clock->monotonicMs()));
        // 42 is what the ScriptedEngine reports for a measurement unless a test sets another
        // value.
        for (const Server &s : servers)
            QCOMPARE(c.pings.value(s.id()), 42);
    }

    // Latency steps are announced once on the next turn of the loop: the
    // announcement after the last result shows every result, and one still
    // queued when the controller goes is dropped with it.
    void latencyAnnouncedAfterTheResults_data()
    {
        QTest::addColumn<bool>("controllerGoes");
        QTest::newRow("kept") << false;
        QTest::newRow("gone before the next turn") << true;
    }
    // Nine servers give enough results that an announcement sent too early would show fewer than
    // nine.
    void latencyAnnouncedAfterTheResults()
    {
        QFETCH(bool, controllerGoes);
        QList<Server> servers;
        for (int i = 0; i < 9; ++i)
            servers << trojan(QStringLiteral("S%1").arg(i), quint16(2000 + i));
        store({sub(QStringLiteral("s1"), servers)});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::realDelay;
        QList<int> measuredAtChange;
        // Records how many latencies exist each time changed fires, which shows what each
        // announcement carried.
        QObject::connect(&c, &AppController::changed, &c,
                         [&c, &measuredAtChange] { measuredAtChange << int(c.pings.size()); });
        // One check finishes, and its announcement is still queued for the next turn when the
        // "gone" row destroys the controller.
        run(c.pingOne(servers[0]));
        if (controllerGoes) {
            m_c.reset();
            QCoreApplication::processEvents();
            QTest::qWait(10);
            return;
        }
        // The last announcement after the single check shows its one result.
        QTRY_VERIFY(!measuredAtChange.isEmpty() && measuredAtChange.last() == 1);
        measuredAtChange.clear();
        run(c.pingAll());
        QCoreApplication::processEvents();
        QTRY_VERIFY(!measuredAtChange.isEmpty());
        // The last announcement shows all nine results, and no server is still marked as being
        // checked.
        QCOMPARE(measuredAtChange.last(), int(servers.size()));
        QVERIFY(c.pingingIds.isEmpty());
        for (const Server &s : servers)
            QCOMPARE(c.pings.value(s.id()), 42);
    }

    // With no servers, the batch still records its end time and clears pinging.
    void emptyBatchStillEnds()
    {
        AppController &c = started();
        run(c.pingAll());
        QVERIFY(c.lastPingAt.has_value());
        QVERIFY(!c.pinging);
    }

    // While a batch measures A, a second batch measures only servers with no result and none under
    // way. B is measured and D, which already has -1, is skipped, which makes two measurements in
    // total.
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
        // The first batch is given A alone; holding it keeps it running when the second starts.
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

    // Columns: the s1 subscription's ping-type parameter, whether the setting is TCP, whether the
    // engine is expected to measure, and whether the check goes through pingAll rather than
    // pingOne.
    void providerPingType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("settingTcp");
        QTest::addColumn<bool>("real");
        QTest::addColumn<bool>("all");
        QTest::newRow("icmp over real setting") << "ICMP" << false << false << false;
        QTest::newRow("proxy over tcp setting") << "proxy" << true << true << false;
        QTest::newRow("none, tcp setting") << "" << true << false << false;
        // A check of every server finds each one's subscription its own way.
        QTest::newRow("icmp over real setting, all") << "ICMP" << false << false << true;
        QTest::newRow("proxy over tcp setting, all") << "proxy" << true << true << true;
    }
    void providerPingType()
    {
        QFETCH(QString, type);
        QFETCH(bool, settingTcp);
        QFETCH(bool, real);
        QFETCH(bool, all);
        Subscription s = sub(QStringLiteral("s1"), {trojan(QStringLiteral("A"), openPort())});
        if (!type.isEmpty())
            s.params.set(QStringLiteral("ping-type"), type);
        // Another subscription first, with other rules, so a lookup that
        // takes the wrong one shows.
        Subscription other = sub(QStringLiteral("s0"), {trojan(QStringLiteral("B"), openPort())});
        // s0's ping-type matches the setting, so in the ICMP and proxy rows, reading s0's rule
        // instead of s1's would change the outcome.
        other.params.set(QStringLiteral("ping-type"), settingTcp ? QStringLiteral("tcp") : QStringLiteral("proxy"));
        store({other, s});
        AppController &c = started();
        c.settings.pingMethod = settingTcp ? PingMethod::tcp : PingMethod::realDelay;
        // Taken from the loaded list at index 1, after s0, so the server is matched to s1.
        const Server server = c.subscriptions.at(1).servers.first();
        if (all)
            run(c.pingAll(QList<Server>{server}));
        else
            run(c.pingOne(server, true));
        // Only a proxy check goes through the engine; the ICMP and TCP checks here are made
        // without it.
        QCOMPARE(m_engine->measures, real ? 1 : 0);
        // -2 marks a missing result, which is told apart from the -1 of an unreachable server.
        const qint64 value = c.pings.value(server.id(), -2);
        QVERIFY(value >= 0);
        // The single check, asked with true, shows a notice carrying the measured value.
        if (!all)
            QCOMPARE(noticeText(c), L::trf("Пинг обновлён: {0} мс", {value}));
    }

    // Without a core every probe answers at once: a check of thousands must
    // still leave the loop its turns.
    void checkOfThousandsLetsTheLoopRun()
    {
        QList<Server> many;
        for (int i = 0; i < 3000; ++i)
            many << trojan(QStringLiteral("S%1").arg(i), 2001);
        // Every server uses port 2001 but has its own name, so 3000 distinct ids are checked.
        store({sub(QStringLiteral("s1"), many)});
        AppController &c = started();
        c.settings.pingMethod = PingMethod::realDelay;
        int turns = 0;
        // A zero-interval timer counts the turns of the event loop. It can only fire if the check
        // yields before it ends.
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&turns] { ++turns; });
        tick.start();
        auto check = c.pingAll();
        // pinging is set when pingAll() is called, before any probe has run.
        QVERIFY(c.pinging);
        run(std::move(check));
        QVERIFY2(turns > 0, "the whole check ran in one turn of the loop");
        QCOMPARE(m_engine->measures, 3000);
        QCOMPARE(c.pings.size(), 3000);
        QVERIFY(!c.pinging);
        QVERIFY(c.pingingIds.isEmpty());
    }

    // A refused TCP check stores -1, and the notice names the server.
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

    // Among servers with a latency, one of the preferred protocol wins even when slower (50 over
    // 10). An unreachable preferred server (-1) gives way to the other. With "any", the lowest
    // latency wins (5 over 10).
    void preferredProtocolWins()
    {
        const Server t = trojan(QStringLiteral("T"), 2001);
        const Server v =
            *parseLink(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:2002?security=none#V"));
        // The controller is not started; the latencies are set directly.
        AppController &c = make();
        c.pings.insert(t.id(), 10);
        c.pings.insert(v.id(), 50);
        c.settings.preferredProtocol = QStringLiteral("vless");
        QCOMPARE(AppControllerTestPeer::_bestFromPings(c, {t, v})->id(), v.id());
        c.pings.insert(v.id(), -1);
        QCOMPARE(AppControllerTestPeer::_bestFromPings(c, {t, v})->id(), t.id());
        c.settings.preferredProtocol = QStringLiteral("any");
        c.pings.insert(v.id(), 5);
        QCOMPARE(AppControllerTestPeer::_bestFromPings(c, {t, v})->id(), v.id());
    }

    // Only the first 40 of the 50 servers are probed. Every probe is refused, so the first server
    // of the pool is returned, and lastPingAt stays unset.
    void quickBestProbesFirstForty()
    {
        QList<Server> pool;
        const quint16 port = closedPort();
        for (int i = 0; i < 50; ++i)
            pool << trojan(QStringLiteral("S%1").arg(i), port);
        // Distinct ids by name; all refused, so the pool's first server results.
        AppController &c = make();
        const auto best = run(AppControllerTestPeer::_quickBest(c, pool));
        // 40 results and none for index 45 show that the probing stopped at 40.
        QCOMPARE(c.pings.size(), 40);
        QVERIFY(!c.pings.contains(pool.at(45).id()));
        QCOMPARE(best->id(), pool.first().id());
        QVERIFY(!c.lastPingAt);
    }

    // With only the manual bucket, there is nothing to download, and the refresh measures its
    // server. With the measurement held, 5 seconds of FakeClock time bring a "taking longer"
    // notice, then the result notice with 42 ms.
    void refreshWithManualBucketOnly()
    {
        // The manual bucket has the reserved manual id and no URL.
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

    // Share links go into a manual subscription made for them, and the first imported server
    // becomes selected because nothing was.
    void importsShareLinksIntoManualBucket()
    {
        AppController &c = started();
        const QString one = QStringLiteral("trojan://secret@127.0.0.1:2001#One");
        // importAny returns true when something was added.
        QVERIFY(run(c.importAny(one)));
        QCOMPARE(c.subscriptions.size(), 1);
        QVERIFY(c.subscriptions.first().manual);
        QCOMPARE(c.selectedId, std::optional<QString>(c.subscriptions.first().servers.first().id()));
        // Blank lines and CRLF between links are accepted. The second import adds to the same
        // bucket, so there is still one subscription, now with two servers.
        QVERIFY(run(c.importAny(one + QStringLiteral("\r\n\r\ntrojan://secret@127.0.0.1:2002#Two"))));
        QCOMPARE(c.subscriptions.first().servers.size(), 2);
        // Stored: a fresh load sees both.
        QCOMPARE(run(Storage().loadSubscriptions()).first().servers.size(), 2);
    }

    // own was updated 23 hours ago with its own 24-hour period, so it is not due. def has the same
    // age under the default period and is due. never has no update time and is due. off disables
    // auto update. Exactly the due two are downloaded.
    void updatesOnlyDueSubscriptions()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        // A loopback address would read as the provider's notice line.
        const QByteArray body = "trojan://secret@fresh.example:443#Fresh\n";
        for (const char *path : {"/own24", "/default12", "/never", "/off"})
            http.route(path, {TestReply{200, {}, body}});
        // 23 hours before the FakeClock's wall time: 23 × 3600 × 1000 ms.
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
        // Index 1 is def, which was updated; index 0 is own, which was skipped and keeps Old.
        QCOMPARE(c.subscriptions.at(1).servers.first().name(), QStringLiteral("Fresh"));
        QCOMPARE(c.subscriptions.at(0).servers.first().name(), QStringLiteral("Old"));
        QCOMPARE(noticeText(c), L::tr("Подписка обновлена"));
        QVERIFY(!c.refreshing);
        // Updating downloads lists but measures no server.
        QCOMPARE(m_engine->measures, 0);
    }

    // Each row pairs input text with the failure message expected. Empty text, text without a dot,
    // damaged or unusable kiv links and unreadable JSON each have their own message.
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
    // Every row must throw. failureText turns the exception into the shown text, and nothing is
    // added.
    void importFailures()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        AppController &c = started();
        try {
            run(c.importAny(text));
            QFAIL("no failure");
        } catch (const std::exception &e) {
            QCOMPARE(failureText(e), message);
        }
        QVERIFY(c.subscriptions.isEmpty());
    }

    // Selecting by hand marks the pick, makes its subscription active, stores it and, while
    // connected, connects to it at once.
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

        // Removing the subscription that holds the selection moves it to a server that remains,
        // and the stored list shrinks to one.
        run(c.removeSubscription(QStringLiteral("s2")));
        QCOMPARE(c.selectedId, std::optional<QString>(a.id()));
        QCOMPARE(run(Storage().loadSubscriptions()).size(), 1);
        // The pick's own latency check ends before the controller goes.
        QTRY_VERIFY(c.pingingIds.isEmpty());
    }

    // A link that fails to import shows its error as a notice whose action asks for a manual paste
    // by emitting pasteRequested.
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

    // wait names the step where the connect is held; after adds a connect asked just before or
    // just after the stop.
    void stopWhileConnecting_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("after");
        QTest::newRow("choosing the fastest") << "quick best"
                                              << "";
        QTest::newRow("probing the server") << "quick ping"
                                            << "";
        QTest::newRow("checking the core") << "prepare"
                                           << "";
        QTest::newRow("resolving the address") << "resolve"
                                               << "";
        QTest::newRow("a request from before the stop") << "prepare"
                                                        << "pending before";
        QTest::newRow("a request after the stop") << "quick ping"
                                                  << "connect after";
    }
    // In each row the connect is held at one step and then stopped. The attempt must end without
    // error, start nothing, and leave no running or pending connect. The one exception is a
    // connect asked after the stop, which then runs.
    void stopWhileConnecting()
    {
        QFETCH(QString, wait);
        QFETCH(QString, after);
        TestHttpServer resolver;
        QVERIFY(resolver.start());
        // Answers (with nothing useful) only well after the stop.
        resolver.route("/dns-query", {TestReply{.status = 404, .delayMs = 1500}});
        const quint16 closed = closedPort();
        // Held is on a refused port and Other on the listener, so only Other could connect.
        Server held = trojan(QStringLiteral("Held"), closed);
        const Server other = trojan(QStringLiteral("Other"), openPort());
        Subscription s = sub(QStringLiteral("s1"), {});
        if (wait == QLatin1String("resolve")) {
            held = *parseLink(QStringLiteral("trojan://secret@held.example:443#Held"));
            s.params.set(QStringLiteral("server-address-resolve-enable"), QStringLiteral("true"));
            s.params.set(QStringLiteral("server-address-resolve-dns-domain"),
                         resolver.url(QStringLiteral("/dns-query")));
        }
        s.servers = {held, other};
        store({s});
        AppController &c = started();
        c.selectedId = held.id();
        // Only the "quick best" row lets the controller choose the fastest, so it waits in that
        // choice.
        c.settings.autoFastest = wait == QLatin1String("quick best");
        if (wait == QLatin1String("prepare")) {
            c.settings.proxyMode = ProxyMode::tun;
            // In the prepare rows the engine holds its prepare step until release().
            m_engine->held << QStringLiteral("prepare");
        }
        const bool named = wait == QLatin1String("prepare") || wait == QLatin1String("resolve");
        // The prepare and resolve rows name the server, so the attempt goes straight to those
        // steps; the other rows use a plain connect with Held selected.
        auto attempt = kiv::test::startTask(named ? c.connect(c.subscriptions.first().servers.first()) : c.connect());
        if (wait == QLatin1String("prepare"))
            QTRY_COMPARE(m_engine->waiting, QStringList{QStringLiteral("prepare")});
        if (wait == QLatin1String("resolve"))
            QTRY_COMPARE(resolver.requests().size(), 1);
        // The attempt is still inside its held step when the stop comes.
        QVERIFY(!*attempt.done);
        QVERIFY(c.status.is(vpn_state::connecting));
        // A connect asked before the stop is dropped by the stop: nothing starts in that row.
        if (after == QLatin1String("pending before"))
            run(c.connect(other));

        run(c.disconnect());
        if (after == QLatin1String("connect after"))
            run(c.connect(other));
        // Releasing prepare is harmless in rows that never held it.
        m_engine->release(QStringLiteral("prepare"));
        // Ten seconds leaves room for the resolver's 1.5-second delay.
        QTRY_VERIFY_WITH_TIMEOUT(*attempt.done, 10000);
        // The interrupted attempt ends normally, with no exception.
        QVERIFY(!attempt.outcome->error);
        if (after == QLatin1String("connect after")) {
            // Only the connect asked for after the stop runs.
            QTRY_COMPARE(m_engine->started.size(), 1);
            QCOMPARE(m_engine->started.first().serverName, QStringLiteral("Other"));
            QTRY_VERIFY(c.status.is(vpn_state::connected));
            return;
        }
        QTest::qWait(50);
        QVERIFY(m_engine->started.isEmpty());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        QVERIFY(!c.connectRunning);
        QVERIFY(!c.pendingConnect);
        // A stopped attempt leaves no error behind.
        QCOMPARE(c.error, std::optional<QString>());
    }

    // The check that follows a connect is held with a failing result. After a disconnect, its late
    // -1 sets no error.
    void checkEndingAfterDisconnectShowsNothing()
    {
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = started();
        m_engine->measureResult = -1;
        m_engine->holdMeasure = true;
        run(c.connect());
        QTRY_COMPARE(m_engine->measuring, 1);
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        m_engine->releaseMeasures();
        QTRY_COMPARE(m_engine->measuring, 0);
        QTest::qWait(20);
        QCOMPARE(c.error, std::optional<QString>());
    }

    // Each row names the start step that is held when the controller is destroyed.
    void destroyedDuringStart_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("reading the settings' secrets") << "key";
        QTest::newRow("asking the device") << "device";
        QTest::newRow("asking the core version") << "coreVersion";
    }
    void destroyedDuringStart()
    {
        QFETCH(QString, step);
        std::shared_ptr<HeldKeySource> keys;
        if (step == QLatin1String("key")) {
            // 32 bytes, each 'k', used for both the direct store and the held source.
            const QByteArray key(32, 'k');
            // A store opened on the key directly saves settings with a password, so the next start
            // must read a secret through the key source.
            auto plain = std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("held")),
                                                          std::make_shared<MemoryKeySource>(key));
            ProtectedStore::setShared(plain);
            AppSettings withSecret = run(Storage().loadSettings());
            withSecret.proxyPass = QStringLiteral("secret");
            run(Storage().saveSettings(withSecret));
            keys = std::make_shared<HeldKeySource>(key);
            // The same folder opened again with the held source: reading the secret waits in key()
            // until release().
            ProtectedStore::setShared(std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("held")), keys));
        } else {
            m_engine->held << step;
        }
        AppController &c = make();
        auto starting = kiv::test::startTask(c.init());
        if (keys)
            QTRY_COMPARE(keys->asked, 1);
        else
            QTRY_COMPARE(m_engine->waiting, QStringList{step});
        QVERIFY(!*starting.done);
        // The controller is destroyed while init() is suspended in the held step.
        m_c.reset();
        // The start resumes with the controller gone and ends without touching it.
        if (keys)
            keys->release();
        else
            m_engine->release(step);
        QTRY_VERIFY(*starting.done);
        // The resumed start ends with no exception.
        QVERIFY(!starting.outcome->error);
    }

    // What follows the start-up runs on later turns: a controller destroyed
    // or disposed before they come starts no check, connection or write.
    void goneBeforeTheWorkAfterStart_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("destroyed") << true;
        QTest::newRow("disposed") << false;
    }
    // After init() ends, the ping and connect asked for by the settings, and the write of the
    // device headers, must all be skipped once the controller is destroyed or disposed.
    void goneBeforeTheWorkAfterStart()
    {
        QFETCH(bool, destroyed);
        AppSettings eager = run(Storage().loadSettings());
        // These settings would start a latency check and a connection after start-up.
        eager.pingOnOpen = true;
        eager.autoConnectOnLaunch = true;
        run(Storage().saveSettings(eager));
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController &c = make();
        // Reacts to the first changed signal with ready set, the point where start-up has finished
        // but its follow-up work has not run.
        QObject::connect(&c, &AppController::changed, &c, [this, &c, destroyed] {
            if (!c.ready)
                return;
            // The destruction is queued so that the controller is not deleted inside its own
            // signal; dispose() is called at once.
            if (destroyed)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [this] { m_c.reset(); }, Qt::QueuedConnection);
            else
                c.dispose();
        });
        auto starting = kiv::test::startTask(c.init());
        QTRY_VERIFY(*starting.done);
        QVERIFY(!starting.outcome->error);
        QTest::qWait(50);
        QCOMPARE(m_engine->measures, 0);
        QVERIFY(m_engine->started.isEmpty());
        // The device headers, stored after start-up, are not written.
        QVERIFY(!m_prefs->contains(prefkeys::deviceHeaders));
        if (!destroyed) {
            QVERIFY(c.ready);
            QVERIFY(!c.pinging);
        }
    }

    // If the preference file cannot be read and cannot be moved aside, the controller still
    // becomes ready, with the defaults for unreadable preferences. The file is left in place.
    void unreadablePreferencesStillReady()
    {
        // A preference file that cannot be read, in a folder where it cannot be moved aside.
        QTemporaryDir data;
        // Points the data folder at a temporary one before appSupportDir() reads it.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QString folder = platform::appSupportDir();
        QFile broken(folder + QStringLiteral("/preferences.ini"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // An unclosed section header keeps the file from being read as settings.
        broken.write("[unclosed section\nkey=1\n");
        broken.close();
        const int fd = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // For root, permission bits do not prevent writes, so the immutable flag is set instead;
        // other users get a folder that is read and execute only.
        const bool root = ::geteuid() == 0;
        bool locked = false;
        if (root) {
            flags = FS_IMMUTABLE_FL;
            locked = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        } else {
            locked = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
        // Undoes the lock on every exit, including QSKIP and failed checks, so the temporary
        // folder can be removed.
        auto unlock = qScopeGuard([&] {
            if (root && locked) {
                flags = 0;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            } else if (locked) {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            if (fd >= 0)
                ::close(fd);
            qunsetenv("XDG_DATA_HOME");
        });
        if (!locked)
            QSKIP("the folder cannot be made unwritable here");
        PreferenceStore::setShared(nullptr);
        AppController &c = make();
        // Marks the warning the controller logs as expected, so the test log stays clean and the
        // test checks that it was emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("preferences unreadable")));
        run(c.init());
        QVERIFY(c.ready);
        // Compares as JSON text so every field is checked, not just a few.
        QCOMPARE(c.settings.toJson().dump(), AppSettings::unreadableDefaults().toJson().dump());
        // The file stays because the folder cannot be written.
        QVERIFY(QFile::exists(folder + QStringLiteral("/preferences.ini")));
    }

    // Importing an address downloads it once and adds a subscription in front of the list, titled
    // with its host and given the wall-clock time in ms as its id. The same address again adds
    // nothing and emits alreadyAdded.
    void importsAddress()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/sub", {TestReply{200, {}, newServer()}});
        const Server old = trojan(QStringLiteral("Old"), openPort());
        store({sub(QStringLiteral("s1"), {old})});
        AppController &c = started();
        QSignalSpy again(&c, &AppController::alreadyAdded);
        // Spaces and the newline around the address are trimmed; the stored URL has neither.
        QVERIFY(run(c.importAny(QStringLiteral("  ") + http.url(QStringLiteral("/sub")) + QStringLiteral("\n"))));
        QCOMPARE(c.subscriptions.size(), 2);
        const Subscription &added = c.subscriptions.first();
        QCOMPARE(added.url, http.url(QStringLiteral("/sub")));
        // The title falls back to the host of the address.
        QCOMPARE(added.title, QStringLiteral("127.0.0.1"));
        // The id is the FakeClock's wall time in milliseconds.
        QCOMPARE(added.id, QString::number(m_clock->nowMs()));
        QCOMPARE(added.servers.first().name(), QStringLiteral("New"));
        QVERIFY(!c.refreshing);
        QCOMPARE(run(Storage().loadSubscriptions()).size(), 2);
        QCOMPARE(http.requests().size(), 1);

        // The same address again: nothing downloaded, the event instead.
        QVERIFY(!run(c.importAny(http.url(QStringLiteral("/sub")))));
        // The second import returns false, emits alreadyAdded once and sends no second request.
        QCOMPARE(again.count(), 1);
        QCOMPARE(http.requests().size(), 1);
        QCOMPARE(c.subscriptions.size(), 2);
    }

    void importSelection_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("becomesNew");
        QTest::newRow("nothing selected") << "" << true;
        QTest::newRow("selection gone") << "gone|id" << true;
        QTest::newRow("selection present") << "present" << false;
    }
    // An import selects its first new server when there is no selection or it names no server. It
    // keeps a selection that still exists. In each row the stored preference matches selectedId.
    void importSelection()
    {
        QFETCH(QString, selected);
        QFETCH(bool, becomesNew);
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/sub", {TestReply{200, {}, newServer()}});
        const Server old = trojan(QStringLiteral("Old"), openPort());
        store({sub(QStringLiteral("s1"), {old})});
        AppController &c = started();
        if (selected == QLatin1String("present"))
            c.selectedId = old.id();
        else if (!selected.isEmpty())
            c.selectedId = selected;
        QVERIFY(run(c.importAny(http.url(QStringLiteral("/sub")))));
        const QString fresh = c.subscriptions.first().servers.first().id();
        QCOMPARE(c.selectedId, std::optional<QString>(becomesNew ? fresh : old.id()));
        QCOMPARE(m_prefs->text(prefkeys::selected), c.selectedId);
    }

    void importWithoutConsentAddsNothing()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/sub", {TestReply{200, {}, newServer()}});
        AppController &c = started();
        c.settings.dataNoticeAccepted = false;
        int asked = 0;
        // Called because the data notice is not accepted; it declines each time.
        c.askConsent = [&asked] {
            ++asked;
            return refused();
        };
        // waitTask keeps the exception, so the test can read its message.
        const auto outcome = kiv::test::waitTask(c.importAny(http.url(QStringLiteral("/sub"))));
        QCOMPARE(outcome.errorAs<SubscriptionException>()->message, L::tr("Подписка не добавлена"));
        QCOMPARE(asked, 1);
        // Nothing is downloaded before consent.
        QVERIFY(http.requests().isEmpty());
        QVERIFY(c.subscriptions.isEmpty());
        QVERIFY(!c.settings.dataNoticeAccepted);
    }

    // Two imports of one address run at once, and both downloads are under way before either is
    // answered; only one of them adds the subscription.
    void twoImportsOfOneAddress()
    {
        HoldingServer http;
        AppController &c = started();
        QSignalSpy again(&c, &AppController::alreadyAdded);
        const QString url = http.url(QStringLiteral("/sub"));
        auto first = kiv::test::startTask(c.importAny(url));
        auto second = kiv::test::startTask(c.importAny(url));
        // Both downloads are under way before either is answered.
        QTRY_COMPARE(http.waiting(), 2);
        http.answerAll(newServer());
        QTRY_VERIFY(*first.done && *second.done);
        // Exactly one returns true, and the other reports the address as already added.
        QCOMPARE(int(*first.outcome->value) + int(*second.outcome->value), 1);
        QCOMPARE(c.subscriptions.size(), 1);
        QCOMPARE(again.count(), 1);
        QCOMPARE(run(Storage().loadSubscriptions()).size(), 1);
    }

    // The FakeClock does not move, so both imports read the same time. The ids come out as that
    // time and the time plus one.
    void twoImportsInOneMillisecond()
    {
        HoldingServer http;
        AppController &c = started();
        auto first = kiv::test::startTask(c.importAny(http.url(QStringLiteral("/a"))));
        auto second = kiv::test::startTask(c.importAny(http.url(QStringLiteral("/b"))));
        QTRY_COMPARE(http.waiting(), 2);
        http.answerAll(newServer());
        QTRY_VERIFY(*first.done && *second.done);
        QVERIFY(*first.outcome->value && *second.outcome->value);
        QCOMPARE(c.subscriptions.size(), 2);
        const QString now = QString::number(m_clock->nowMs());
        // The second id is one more than the wall time, since the first already took it.
        const QString next = QString::number(m_clock->nowMs() + 1);
        const QSet<QString> ids{c.subscriptions.at(0).id, c.subscriptions.at(1).id};
        QCOMPARE(ids, (QSet<QString>{now, next}));
    }

    // The new body holds only New, so the update removes Old. While connected, the selection stays
    // on Old and a notice says it was removed. When idle, the first server of all becomes
    // selected.
    void updateRemovingConnectedServer()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/sub", {TestReply{200, {}, newServer()}});
        const Server old = trojan(QStringLiteral("Old"), openPort());
        Subscription s(QStringLiteral("s1"), QStringLiteral("S"), http.url(QStringLiteral("/sub")));
        s.servers << old;
        store({s});
        AppController &c = started();
        c.selectedId = old.id();
        run(c.connect());
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        // Updates s1 from the address, whose body replaces the list with New.
        run(c.updateSubscription(QStringLiteral("s1")));
        QCOMPARE(noticeText(c), L::tr("Текущий сервер удалён из подписки"));
        QCOMPARE(c.selectedId, std::optional<QString>(old.id()));
        // Not connected: the first server of all becomes selected.
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        // The selection is put back on Old before the second update, while idle.
        c.selectedId = old.id();
        run(c.updateSubscription(QStringLiteral("s1")));
        QCOMPARE(c.selectedId, std::optional<QString>(c.subscriptions.first().servers.first().id()));
    }

    // A reload while a download is running keeps the list in memory; once no download runs, the
    // stored list replaces it.
    void reloadWaitsForDownloads()
    {
        HoldingServer http;
        Subscription s(QStringLiteral("s1"), QStringLiteral("S"), http.url(QStringLiteral("/sub")));
        s.servers << trojan(QStringLiteral("Old"), 2001);
        store({s});
        AppController &c = started();
        // Held by the server, so refreshing stays true.
        auto update = kiv::test::startTask(c.updateWithNotice(QStringLiteral("s1")));
        QTRY_COMPARE(http.waiting(), 1);
        QVERIFY(c.refreshing);
        // Another copy of the store: a reload now must not replace the list.
        store({sub(QStringLiteral("other"), {trojan(QStringLiteral("Stored"), 2002)})});
        // The reload during the download leaves s1 in place.
        run(c.reloadFromStorage());
        QCOMPARE(c.subscriptions.first().id, QStringLiteral("s1"));
        http.answerAll(newServer());
        QTRY_VERIFY(*update.done);
        QVERIFY(!c.refreshing);
        QCOMPARE(c.subscriptions.first().servers.first().name(), QStringLiteral("New"));
        // No download running: the stored list replaces the one in memory.
        store({sub(QStringLiteral("other"), {trojan(QStringLiteral("Stored"), 2002)})});
        run(c.reloadFromStorage());
        QCOMPARE(c.subscriptions.first().id, QStringLiteral("other"));
    }

    // A session is counted once the connection leaves connected, with its length in whole seconds.
    void sessionCountedWhenLeavingConnected()
    {
        QList<qint64> sessions;
        store({sub(QStringLiteral("s1"), {trojan(QStringLiteral("Alpha"), openPort())})});
        AppController::Options o;
        o.clock = m_clock;
        o.backend = m_engine;
        o.localeName = QStringLiteral("ru_RU");
        // Records each counted session's length.
        o.countSession = [&sessions](qint64 seconds) { sessions << seconds; };
        m_c = std::make_unique<AppController>(o);
        AppController &c = *m_c;
        run(c.init());
        QTest::qWait(10);
        run(c.connect());
        QTRY_VERIFY(c.status.is(vpn_state::connected));
        QVERIFY(sessions.isEmpty());
        // 90.5 seconds after connectedAt gives 90: the fraction is dropped.
        m_clock->setWall(c.status.connectedAt() + 90'500);
        run(c.disconnect());
        QTRY_VERIFY(c.status.is(vpn_state::idle));
        QCOMPARE(sessions, QList<qint64>{90});
    }

    // Columns: the share link, whether the subscription has routing, its parameters, the tun
    // setting, the system proxy setting, the mode expected in the profile, and the address
    // expected from resolving.
    void profileHandedToEngine_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("routing");
        QTest::addColumn<QString>("params");
        QTest::addColumn<bool>("tunSetting");
        QTest::addColumn<bool>("systemProxy");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("address");
        const QString trojanLink = QStringLiteral("trojan://secret@srv.example:443#T");
        QTest::newRow("plain proxy") << trojanLink << false << "" << false << true << "proxy"
                                     << "";
        QTest::newRow("subscription routing") << trojanLink << true << "" << false << false << "proxy"
                                              << "";
        QTest::newRow("tun setting") << trojanLink << false << "" << true << true << "tun"
                                     << "";
        QTest::newRow("provider turns tun on") << trojanLink << false << "tun-enable=true" << false << true << "tun"
                                               << "";
        // tun-enable and proxy-enable are both set, and the tun setting is on as well; the
        // expected mode is proxy.
        QTest::newRow("provider proxy wins")
            << trojanLink << true << "tun-enable=1;proxy-enable=true" << true << true << "proxy"
            << "";
        // Resolving is enabled, so the profile carries the address from the DNS answer.
        QTest::newRow("pre-resolved address") << trojanLink << false << "resolve" << false << true << "proxy"
                                              << "198.51.100.4";
        QTest::newRow("mihomo server") << QStringLiteral("tuic://u:p@srv.example:443#M") << false << "" << false << true
                                       << "proxy"
                                       << "";
    }
    // The profile the engine receives must equal one built independently from the same settings,
    // parameters, resolved address and routing, with the mode the row expects.
    void profileHandedToEngine()
    {
        QFETCH(QString, link);
        QFETCH(bool, routing);
        QFETCH(QString, params);
        QFETCH(bool, tunSetting);
        QFETCH(bool, systemProxy);
        QFETCH(QString, mode);
        QFETCH(QString, address);
        TestHttpServer resolver;
        QVERIFY(resolver.start());
        // Answers every query with one A record, for any name.
        resolver.route("/dns-query",
                       {TestReply{200, {{"Content-Type", "application/dns-message"}}, dnsAnswer(198, 51, 100, 4)}});
        const Server server = *parseLink(link);
        Subscription s = sub(QStringLiteral("s1"), {server});
        if (routing)
            s.routingHeader = routingLink();
        if (params == QLatin1String("resolve")) {
            s.params.set(QStringLiteral("server-address-resolve-enable"), QStringLiteral("true"));
            s.params.set(QStringLiteral("server-address-resolve-dns-domain"),
                         resolver.url(QStringLiteral("/dns-query")));
        } else if (!params.isEmpty()) {
            // A parameter string like a=b;c=d sets each pair; the text after the first = is the
            // value.
            for (const QString &pair : params.split(QLatin1Char(';')))
                s.params.set(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        }
        store({s});
        AppController &c = started();
        c.settings.proxyMode = tunSetting ? ProxyMode::tun : ProxyMode::proxyOnly;
        c.settings.systemProxy = systemProxy;
        c.settings.httpPort = 18080;
        run(c.connect(c.subscriptions.first().servers.first()));
        QCOMPARE(m_engine->started.size(), 1);
        const VpnProfile &got = m_engine->started.first();

        // Starts from the controller's settings, with only the mode set to what the row expects.
        AppSettings expected = c.settings;
        expected.proxyMode = mode == QLatin1String("tun") ? ProxyMode::tun : ProxyMode::proxyOnly;
        const std::optional<QString> resolved = address.isEmpty() ? std::nullopt : std::optional<QString>(address);
        const QString config =
            ConfigBuilder{expected, s.params, resolved, TunTarget::windows}.build(server, s.routing());
        QCOMPARE(got.config, config);
        QCOMPARE(got.config.contains(QLatin1String("direct-only.example")), routing);
        QCOMPARE(got.config.contains(QLatin1String("198.51.100.4")), !address.isEmpty());
        // The separate config for viaMihomo servers is built from settings alone, with no
        // parameters or resolved address.
        const ConfigBuilder plain{expected, std::nullopt, std::nullopt, TunTarget::windows};
        QCOMPARE(got.mihomo, server.viaMihomo() ? plain.mihomoConfig(server) : std::nullopt);
        QCOMPARE(got.mihomo.has_value(), server.viaMihomo());
        QCOMPARE(got.serverName, server.name());
        QCOMPARE(got.mode, mode);
        QCOMPARE(got.systemProxy, systemProxy);
        QCOMPARE(got.httpPort, qint64(18080));
        // The provider's mode stays for this run, in memory.
        QCOMPARE(c.settings.proxyMode == ProxyMode::tun, mode == QLatin1String("tun"));
    }
};

// Runs the fixture under a QCoreApplication with no GUI; its event loop drives the sockets, timers
// and coroutines.
QTEST_GUILESS_MAIN(TestAppController)
#include "tst_app_controller.moc"
