/*
 * Drives RemnawaveSource against local test servers to pin down how a subscription download
 * behaves: which headers it sends, how provider headers become texts, when it retries, and when it
 * turns to an address from DNS-over-HTTPS. It also covers how fallback parameters and the JSON
 * variant are used, and what message each failure gives. init builds a fresh FakeClock, an
 * HttpClient trusting the test CA and a FakeResolver for every test, and source() wires them into
 * a RemnawaveSource. fetchDriven runs a fetch while moving the fake clock so that waits on it
 * pass. cleanup advances that clock far enough for losing attempts and deadlines to end before the
 * client is released.
 */
#include "features/subscription/data/remnawave_source.h"

#include "core/i18n/l.h"
#include "fake_clock.h"
#include "features/subscription/data/subscription_exception.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <QUrlQuery>

using namespace kiv;
using kiv::net::HttpClient;
using kiv::net::HttpClientSettings;
using kiv::test::FakeClock;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;
using kiv::test::TestRequest;

namespace {

// Every share link uses this one id, which also appears in the users of jsonBody.
const QByteArray uuid = "11111111-2222-3333-4444-555555555555";
QByteArray link(const QByteArray &host, int port, const QByteArray &name)
{
    return "vless://" + uuid + "@" + host + ":" + QByteArray::number(port) + "?type=tcp&security=none#" + name;
}
// Two ordinary rows, which the download tests count as two servers.
const QByteArray plainBody = link("1.2.3.4", 443, "Alpha") + "\n" + link("5.6.7.8", 8443, "Beta") + "\n";
const QByteArray stubBody = link("stubone", 443, "Stub1") + "\n" + link("9.9.9.9", 443, "Real") + "\n";
// The JSON variant: two complete configurations, each with a remarks name and one proxy outbound.
const QByteArray jsonBody = R"([{"remarks":"Full A","outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"1.2.3.4","port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}}]},
{"remarks":"Full B","outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"5.6.7.8","port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}}]}])";

// A JSON DNS-over-HTTPS resolver of the test: answers A records from a table.
class FakeResolver
{
public:
    // Serves over TLS with the CA-issued leaf so the client accepts it. The handler reads the
    // decoded name after the first '?' and answers each table address as a type 1 record with TTL
    // 60. A name not in the table gets Status 0 with an empty Answer.
    FakeResolver(const kiv::test::TestCa::Leaf &leaf)
    {
        server.useTls(leaf.certFile, leaf.keyFile);
        server.start();
        server.setHandler([this](const TestRequest &req) {
            const QUrlQuery q(QString::fromLatin1(req.target.mid(req.target.indexOf('?') + 1)));
            const QString name = q.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
            Json answers = Json::array();
            for (const QString &ip : table.value(name))
                answers.push_back({{"name", name.toStdString()}, {"type", 1}, {"TTL", 60}, {"data", ip.toStdString()}});
            Json doc = {{"Status", 0}, {"Answer", answers}};
            return TestReply{200, {{"Content-Type", "application/dns-json"}}, QByteArray::fromStdString(doc.dump())};
        });
    }
    QUrl url() const { return QUrl(server.url(QStringLiteral("/dns-query"))); }
    // Names in request order, one per request, so tests see both whether the resolver was asked
    // and for what.
    QStringList askedNames() const
    {
        QStringList names;
        for (const TestRequest &req : server.requests())
            names << QUrlQuery(QString::fromLatin1(req.target.mid(req.target.indexOf('?') + 1)))
                         .queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        return names;
    }
    // Public so tests can read its request log directly.
    TestHttpServer server;
    // Maps a name to its addresses; tests fill it before the fetch starts.
    QHash<QString, QStringList> table;
};

// Fills all five device fields; downloadSendsDeviceHeaders expects each as a header in a fixed
// order.
DeviceHeaders device()
{
    DeviceHeaders h;
    h.userAgent = QStringLiteral("kiv/2.8.5");
    h.hwid = QStringLiteral("0123456789abcdef0123456789abcdef");
    h.os = QStringLiteral("Windows");
    h.osVersion = QStringLiteral("10.0.19045");
    h.model = QStringLiteral("Desktop");
    return h;
}

// The "Old title" lets a test see that a title sent only on a redirect does not rename the
// subscription.
Subscription subscriptionAt(const QString &url)
{
    return Subscription(QStringLiteral("s1"), QStringLiteral("Old title"), url);
}

// A listener that breaks every connection it takes in one way, and counts them.
class BreakingServer : public QTcpServer
{
public:
    // reset aborts with a zero linger, closeAfterRequest closes cleanly without answering, and
    // answerPlainHttp replies with a plain 400 to what was meant to be a TLS handshake.
    enum class Way { reset, closeAfterRequest, answerPlainHttp };
    // Port 0 lets the system pick a free loopback port, read back through serverPort().
    explicit BreakingServer(Way way) : m_way(way) { listen(QHostAddress::LocalHost, 0); }
    // Counts accepted connections. retryRule uses it as the attempt count, since no HTTP request
    // is logged here.
    int taken = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++taken;
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Breaking only after the first bytes arrive means each failure hits a client that has
        // already sent its request or handshake. Those bytes are read and dropped.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, way = m_way] {
            socket->readAll();
            if (way == Way::reset) {
                // Lingering for no time makes the close a reset.
                const linger now{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (way == Way::answerPlainHttp)
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    }

private:
    Way m_way;
};

QString messageOf(const kiv::test::TaskOutcome<Subscription> &o)
{
    // A value, or any other error type, gives a fixed marker text, so a failed comparison shows
    // plainly that no subscription error came back.
    if (auto e = o.errorAs<SubscriptionException>())
        return e->message;
    return QStringLiteral("<no subscription error>");
}

// Answers 200 with a long body and then sends it one byte at a time, never
// silent long enough for a receive time-out.
class TricklingServer : public QTcpServer
{
public:
    // Every 20 ms of real time, each answering socket gets one more byte, far inside the client's
    // 2000 ms receive time-out. At that rate the declared 10000000 bytes would take 200000
    // seconds, so only the fetch deadline can end the download.
    TricklingServer()
    {
        connect(&m_tick, &QTimer::timeout, this, [this] {
            for (QTcpSocket *s : std::as_const(m_sockets))
                if (s->property("answering").toBool())
                    s->write("v");
        });
        m_tick.start(20);
    }
    // Requests whose headers were complete; a second attempt would raise it to 2.
    int requests = 0;
    // Connections still open; it reaches 0 only once the client has closed them.
    int open = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        m_sockets << socket;
        ++open;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Ignores data once the answer has started, and also reads that lack the blank line
            // ending the headers.
            if (socket->property("answering").toBool() || !socket->readAll().contains("\r\n\r\n"))
                return;
            ++requests;
            socket->setProperty("answering", true);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n");
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_sockets.removeAll(socket);
            --open;
            socket->deleteLater();
        });
    }

private:
    QTimer m_tick;
    QList<QTcpSocket *> m_sockets;
};

} // namespace

class TstRemnawaveSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void normalizeUrl_data();
    void normalizeUrl();
    void downloadSendsDeviceHeaders();
    void providerHeaderTexts_data();
    void providerHeaderTexts();
    void redirectCountsOnlyFinalHeaders();
    void serverErrorRetriedOnce();
    void serverErrorTwiceReachesReader();
    void ipLiteralNeverHedges();
    void slowFirstAttemptLosesToDoh();
    void resolutionFailureGoesOverDohWithHostAndSni();
    void fallbacks_data();
    void fallbacks();
    void transportMessages_data();
    void transportMessages();
    void retryRule_data();
    void retryRule();
    void jsonVariantForStubRows();
    void earlyJsonRequest();
    void resolveDohSkipsBadResolversAndAnswers();
    void getText();
    void tricklingServerMeetsTheDeadline();

private:
    // Builds a source on the shared client and fake clock. With no resolvers given, it uses only
    // the test's FakeResolver.
    RemnawaveSource source(QList<QUrl> resolvers = {});
    // Runs the fetch, moving the fake clock on by `stepMs` whenever nothing else happens.
    kiv::test::TaskOutcome<Subscription> fetchDriven(RemnawaveSource &src, Subscription sub, qint64 stepMs = 1000);

    kiv::test::TestCa m_ca;
    kiv::test::TestCa::Leaf m_leaf;
    // Self-signed and outside m_ca, so the client rejects any server that uses it.
    kiv::test::TestCa::Leaf m_rogue;
    // Shared with each source, so the tests decide when its timers fire.
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<HttpClient> m_client;
    std::unique_ptr<FakeResolver> m_resolver;
};

void TstRemnawaveSource::initTestCase()
{
    QVERIFY(m_ca.isValid());
    m_leaf = m_ca.issue(QStringLiteral("server"),
                        {QStringLiteral("localhost"), kiv::test::unresolvableHostName(), QStringLiteral("cdn.kiv.test")},
                        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    m_rogue = m_ca.selfSigned(QStringLiteral("rogue"), {QStringLiteral("localhost")});
    QVERIFY(!m_leaf.certFile.isEmpty() && !m_rogue.certFile.isEmpty());
}

void TstRemnawaveSource::init()
{
    m_clock = std::make_shared<FakeClock>();
    HttpClientSettings settings;
    settings.caFile = m_ca.caFile();
    // 2000 ms without received data counts as a silent server.
    settings.receiveTimeoutMs = 2000;
    m_client = std::make_shared<HttpClient>(settings);
    // A new resolver per test keeps its table and request log from carrying over between tests.
    m_resolver = std::make_unique<FakeResolver>(m_leaf);
}

void TstRemnawaveSource::cleanup()
{
    // Let attempts that lost their race run out, so nothing is left suspended.
    m_resolver.reset();
    // Six steps of 10000 ms of fake time, each followed by 20 ms of real event processing, let
    // timers on this clock fire and attempts finish stage by stage.
    for (int i = 0; i < 6; ++i) {
        m_clock->advance(10000);
        QTest::qWait(20);
    }
    // And the fetch deadlines, which outlive their fetches on this clock.
    m_clock->advance(RemnawaveSource::Options().fetchDeadlineMs);
    QTest::qWait(20);
    // The client is released last, after everything that might still use it has run out.
    m_client.reset();
    QTest::qWait(20);
}

RemnawaveSource TstRemnawaveSource::source(QList<QUrl> resolvers)
{
    RemnawaveSource::Options o;
    o.client = m_client;
    o.clock = m_clock;
    o.dohResolvers = resolvers.isEmpty() ? QList<QUrl>{m_resolver->url()} : resolvers;
    return RemnawaveSource(o);
}

kiv::test::TaskOutcome<Subscription> TstRemnawaveSource::fetchDriven(RemnawaveSource &src, Subscription sub, qint64 stepMs)
{
    // Up to 400 passes of 25 ms, about 10 s of real time. On every fourth pass, roughly each 100
    // ms, the clock moves on by stepMs unless the fetch is done. With the default 1000, fake time
    // runs about ten times faster than real time, so a 1000 ms retry pause passes after roughly
    // 100 ms.
    auto running = kiv::test::startTask(src.fetch(std::move(sub), device()));
    for (int i = 0; i < 400 && !*running.done; ++i) {
        QTest::qWait(25);
        if (!*running.done && i % 4 == 3)
            m_clock->advance(stepMs);
    }
    return *running.outcome;
}

void TstRemnawaveSource::normalizeUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::newRow("capital scheme kept") << QStringLiteral("  HTTP://Panel.example/sub ") << QStringLiteral("HTTP://Panel.example/sub");
    QTest::newRow("https kept") << QStringLiteral("https://a.example/x") << QStringLiteral("https://a.example/x");
    QTest::newRow("bare host") << QStringLiteral("panel.example/sub/abc") << QStringLiteral("https://panel.example/sub/abc");
    QTest::newRow("mixed case https") << QStringLiteral("hTTpS://a.b") << QStringLiteral("hTTpS://a.b");
    QTest::newRow("other scheme gets https") << QStringLiteral("ftp://a.b") << QStringLiteral("https://ftp://a.b");
}

void TstRemnawaveSource::normalizeUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QCOMPARE(RemnawaveSource::normalizeUrl(text), url);
}

void TstRemnawaveSource::downloadSendsDeviceHeaders()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // 'total=100' gives userInfo.total() of 100, and a 'profile-update-interval' of 6 becomes
    // updateHours 6.
    server.route("/sub/abc", {TestReply{200,
                                        {{"subscription-userinfo", "upload=10; download=20; total=100; expire=1900000000"},
                                         {"profile-update-interval", "6"}},
                                        plainBody}});
    RemnawaveSource src = source();
    const auto o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/sub/abc"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->servers.size(), 2);
    QCOMPARE(o.value->userInfo.total(), qint64(100));
    QCOMPARE(o.value->updateHours, std::optional<qint64>(6));
    QCOMPARE(server.requests().size(), 1);
    QList<QByteArray> names;
    // Host and Accept-Encoding are left out of the check. The remaining headers must come in
    // exactly this order, with nothing extra.
    for (const auto &[n, v] : server.requests().first().headers) {
        if (n != "Host" && n != "Accept-Encoding")
            names << n;
    }
    QCOMPARE(names, (QList<QByteArray>{"User-Agent", "Accept", "x-hwid", "x-device-os", "x-ver-os", "x-device-model"}));
    const TestRequest &req = server.requests().first();
    QCOMPARE(req.header("User-Agent"), QByteArray("kiv/2.8.5"));
    QCOMPARE(req.header("Accept"), QByteArray("*/*"));
    QCOMPARE(req.header("x-hwid"), QByteArray("0123456789abcdef0123456789abcdef"));

    // Absent values are not sent.
    DeviceHeaders bare;
    // With only the user agent set, the four device headers drop out and two entries remain.
    bare.userAgent = QStringLiteral("kiv/2");
    const auto headers = RemnawaveSource::requestHeaders(bare);
    QCOMPARE(int(headers.size()), 2);
}

void TstRemnawaveSource::providerHeaderTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("header"); // bytes on the wire; empty: none sent
    QTest::addColumn<QByteArray>("comment"); // body comment line; empty: none
    QTest::addColumn<std::optional<QString>>("text");
    const auto some = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
    // Header values arrive as bytes. Valid UTF-8 is read as UTF-8, and bytes not valid in UTF-8,
    // such as 0xe9, are read as Latin-1. A 'base64:' prefix is decoded, but a prefix followed by
    // text that is not base64 leaves no text at all.
    QTest::newRow("banner text as raw UTF-8")
        << QStringLiteral("sub-info-text") << QByteArray("Ваш тариф заканчивается") << QByteArray()
        << some("Ваш тариф заканчивается");
    QTest::newRow("button text as raw UTF-8")
        << QStringLiteral("sub-info-button-text") << QByteArray("Продлить") << QByteArray() << some("Продлить");
    QTest::newRow("expiry text as raw UTF-8")
        << QStringLiteral("sub-expire") << QByteArray("Осталось 2 дня") << QByteArray() << some("Осталось 2 дня");
    QTest::newRow("Latin-1 that is not UTF-8")
        << QStringLiteral("sub-info-text") << QByteArray("Caf\xe9 ouvert") << QByteArray() << some("Café ouvert");
    QTest::newRow("base64 of UTF-8")
        << QStringLiteral("sub-info-button-text") << "base64:" + QByteArray("Продлить сейчас").toBase64()
        << QByteArray() << some("Продлить сейчас");
    QTest::newRow("base64 that is not base64")
        << QStringLiteral("sub-info-text") << QByteArray("base64:%%%") << QByteArray() << std::optional<QString>();
    QTest::newRow("header beats a body comment")
        << QStringLiteral("sub-info-text") << QByteArray("Из заголовка") << QByteArray("#sub-info-text: Из тела")
        << some("Из заголовка");
    // Already text: what looks like Latin-1 bytes is not read again.
    QTest::newRow("body comment stays as it is")
        << QStringLiteral("sub-info-text") << QByteArray() << QByteArray("#sub-info-text: Ã© Привет")
        << some("Ã© Привет");
}

void TstRemnawaveSource::providerHeaderTexts()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, comment);
    QFETCH(std::optional<QString>, text);
    TestHttpServer server;
    QVERIFY(server.start());
    // When a body comment line is given, it goes before the two plain rows, and the rows must
    // still parse to two servers.
    TestReply reply{200, {}, comment.isEmpty() ? plainBody : comment + "\n" + plainBody};
    if (!header.isEmpty())
        reply.headers.emplace_back(key.toLatin1(), header);
    server.route("/sub/abc", {reply});
    RemnawaveSource src = source();
    const auto o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/sub/abc"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->servers.size(), 2);
    QCOMPARE(o.value->params.text(key), text);
}

void TstRemnawaveSource::redirectCountsOnlyFinalHeaders()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The 302 answer's usage, title and new address are all ignored; only the final 200 answer's
    // headers count.
    server.route("/old", {TestReply{302,
                                    {{"Location", "/new"},
                                     {"subscription-userinfo", "upload=1; download=1; total=999"},
                                     {"profile-title", "Hop"},
                                     {"new-url", "https://elsewhere.example/sub"}},
                                    {}}});
    server.route("/new", {TestReply{200, {{"support-url", "https://final.example"}}, plainBody}});
    RemnawaveSource src = source();
    Subscription sub = subscriptionAt(server.url(QStringLiteral("/old")));
    const auto o = fetchDriven(src, sub);
    QVERIFY(o.value);
    QCOMPARE(o.value->servers.size(), 2);
    // total stays 0, the title stays "Old title", and the stored url stays at /old rather than
    // /new.
    QCOMPARE(o.value->userInfo.total(), qint64(0));
    QCOMPARE(o.value->title, QStringLiteral("Old title"));
    QCOMPARE(o.value->url, sub.url);
    QVERIFY(!o.value->params.raw(QStringLiteral("new-url")));
    QCOMPARE(o.value->supportUrl, std::optional<QString>(QStringLiteral("https://final.example")));
}

void TstRemnawaveSource::serverErrorRetriedOnce()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The route answers in turn: 503 first, then 200.
    server.route("/sub", {TestReply{503, {}, "busy"}, TestReply{200, {}, plainBody}});
    RemnawaveSource src = source();
    auto running = kiv::test::startTask(src.fetch(subscriptionAt(server.url(QStringLiteral("/sub"))), device()));
    QTRY_COMPARE(server.requests().size(), 1);
    // The first attempt has failed, but the fetch waits on the fake clock. 999 ms is not enough;
    // the 1000th ms lets the single retry go.
    QTest::qWait(100);
    QVERIFY(!*running.done);
    m_clock->advance(999);
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1); // not before the second is up
    m_clock->advance(1);
    QTRY_VERIFY(*running.done);
    QVERIFY(running.outcome->value);
    QCOMPARE(running.outcome->value->servers.size(), 2);
    QCOMPARE(server.requests().size(), 2);
}

void TstRemnawaveSource::serverErrorTwiceReachesReader()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.route("/sub", {TestReply{503, {}, "busy"}});
    RemnawaveSource src = source();
    // Both attempts get 503: the message carries the code, and there is no third request.
    const auto o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/sub"))));
    QCOMPARE(messageOf(o), L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {503}));
    QCOMPARE(server.requests().size(), 2);
}

void TstRemnawaveSource::ipLiteralNeverHedges()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The answer takes 400 ms of real time while the fake clock moves 5000 ms, well past the 2500
    // ms after which a host name gets a second route.
    server.route("/sub", {TestReply{.status = 200, .body = plainBody, .delayMs = 400}});
    // The table has an entry for the address, so any lookup would show in the resolver's log; that
    // log must stay empty.
    m_resolver->table.insert(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")});
    RemnawaveSource src = source();
    auto running = kiv::test::startTask(src.fetch(subscriptionAt(server.url(QStringLiteral("/sub"))), device()));
    QTRY_COMPARE(server.requests().size(), 1);
    m_clock->advance(5000);
    QTRY_VERIFY(*running.done);
    QVERIFY(running.outcome->value);
    QVERIFY(m_resolver->server.requests().isEmpty());
    QCOMPARE(server.requests().size(), 1);
}

void TstRemnawaveSource::slowFirstAttemptLosesToDoh()
{
    // "localhost" reaches a server that never answers; DNS-over-HTTPS points
    // to another loopback address on the same port, which does.
    TestHttpServer slow;
    TestHttpServer fast;
    QVERIFY(slow.start(QHostAddress(QStringLiteral("127.0.0.1"))));
    QVERIFY(fast.start(QHostAddress(QStringLiteral("127.0.0.2")), slow.serverPort()));
    slow.route("/sub", {TestReply{.silent = true}});
    fast.route("/sub", {TestReply{200, {{"profile-title", "Fast"}}, plainBody}});
    m_resolver->table.insert(QStringLiteral("localhost"), {QStringLiteral("127.0.0.2")});
    RemnawaveSource src = source();
    auto running = kiv::test::startTask(
        src.fetch(subscriptionAt(QStringLiteral("http://localhost:%1/sub").arg(slow.serverPort())), device()));
    QTRY_COMPARE(slow.requests().size(), 1);
    // At 2499 ms the resolver has not been asked; at 2500 ms the second route starts, so the hedge
    // point is exactly 2500 ms on the fetch's clock.
    m_clock->advance(2499);
    QTest::qWait(100);
    QVERIFY(m_resolver->server.requests().isEmpty());
    m_clock->advance(1);
    QTRY_VERIFY(*running.done);
    QVERIFY(running.outcome->value);
    QCOMPARE(running.outcome->value->title, QStringLiteral("Fast"));
    QCOMPARE(m_resolver->askedNames(), QStringList{QStringLiteral("localhost")});
    // The second route still sends the original host and port in Host, plus the same device
    // headers.
    QCOMPARE(fast.requests().first().header("Host"), QByteArray("localhost:") + QByteArray::number(slow.serverPort()));
    QCOMPARE(fast.requests().first().header("x-hwid"), QByteArray("0123456789abcdef0123456789abcdef"));
}

void TstRemnawaveSource::resolutionFailureGoesOverDohWithHostAndSni()
{
    TestHttpServer server;
    QVERIFY(server.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(server.start());
    server.route("/sub", {TestReply{200, {}, plainBody}});
    const QString name = kiv::test::unresolvableHostName();
    m_resolver->table.insert(name, {QStringLiteral("not-an-ip"), QStringLiteral("127.0.0.1")});
    RemnawaveSource src = source();
    const auto o = fetchDriven(src, subscriptionAt(QStringLiteral("https://%1:%2/sub").arg(name).arg(server.serverPort())));
    QVERIFY2(o.value, qPrintable(messageOf(o)));
    QCOMPARE(o.value->servers.size(), 2);
    QCOMPARE(server.requests().size(), 1);
    const TestRequest &req = server.requests().first();
    // The TLS server name and the Host header keep the name, not the address, so the leaf that
    // lists the name passes verification.
    QCOMPARE(req.serverName, name);
    QCOMPARE(req.header("Host"), name.toLatin1() + ':' + QByteArray::number(server.serverPort()));
    QCOMPARE(req.header("User-Agent"), QByteArray("kiv/2.8.5"));
}

void TstRemnawaveSource::fallbacks_data()
{
    QTest::addColumn<QString>("fallbackUrl");
    QTest::addColumn<QString>("resolveAddress");
    QTest::addColumn<QString>("hostHeader");
    QTest::addColumn<QByteArray>("expectPath");
    QTest::addColumn<QByteArray>("expectHost");
    // In expectHost, %1 becomes the port and %2 the name. An empty expectPath means the fetch must
    // fail with the lookup message and send nothing. The main host never resolves and the resolver
    // has no entry for it, so only the parameters give a route.
    QTest::newRow("fallback url") << QStringLiteral("https://localhost:%1/fb") << QString() << QString() << QByteArray("/fb")
                                  << QByteArray("localhost:%1");
    QTest::newRow("http fallback url ignored") << QStringLiteral("http://localhost:%1/fb") << QString() << QString()
                                               << QByteArray() << QByteArray();
    // A resolve address keeps the subscription's own path. A valid host-header replaces Host
    // without a port, while one with a '/' is dropped and Host falls back to name:port.
    QTest::newRow("resolve address with host header")
        << QString() << QStringLiteral("127.0.0.1") << QStringLiteral("cdn.kiv.test") << QByteArray("/sub")
        << QByteArray("cdn.kiv.test");
    QTest::newRow("resolve address, bad host header not sent")
        << QString() << QStringLiteral("127.0.0.1") << QStringLiteral("cdn.kiv.test/x") << QByteArray("/sub")
        << QByteArray("%2:%1");
    // A resolve address that is a name rather than an IP gives no route.
    QTest::newRow("resolve address must be an IP") << QString() << QStringLiteral("localhost") << QString() << QByteArray()
                                                   << QByteArray();
    // Port 1 refuses the fallback URL, so the resolve address is tried next.
    QTest::newRow("fallback url refused, then resolve address")
        << QStringLiteral("https://127.0.0.1:1/fb") << QStringLiteral("127.0.0.1") << QString() << QByteArray("/sub")
        << QByteArray("%2:%1");
}

void TstRemnawaveSource::fallbacks()
{
    QFETCH(QString, fallbackUrl);
    QFETCH(QString, resolveAddress);
    QFETCH(QString, hostHeader);
    QFETCH(QByteArray, expectPath);
    QFETCH(QByteArray, expectHost);
    TestHttpServer server;
    QVERIFY(server.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(server.start());
    // Every path gets the same plain list, so the logged path shows which route was taken.
    server.setHandler([](const TestRequest &) { return TestReply{200, {}, plainBody}; });
    const QString port = QString::number(server.serverPort());
    const QString name = kiv::test::unresolvableHostName();
    Subscription sub = subscriptionAt(QStringLiteral("https://%1:%2/sub").arg(name, port));
    if (!fallbackUrl.isEmpty())
        sub.params.set(QStringLiteral("fallback-url"), fallbackUrl.arg(port));
    if (!resolveAddress.isEmpty())
        sub.params.set(QStringLiteral("resolve-address"), resolveAddress);
    if (!hostHeader.isEmpty())
        sub.params.set(QStringLiteral("host-header"), hostHeader);
    RemnawaveSource src = source();
    const auto o = fetchDriven(src, sub);
    if (expectPath.isEmpty()) {
        QCOMPARE(messageOf(o), L::tr("Не удалось найти сервер подписки. Проверьте интернет. Если включён другой VPN или "
                                     "«Частный DNS», отключите их и повторите"));
        QVERIFY(server.requests().isEmpty());
        return;
    }
    QVERIFY2(o.value, qPrintable(messageOf(o)));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().path(), expectPath);
    QCOMPARE(server.requests().first().header("Host"), QString::fromLatin1(expectHost).arg(port, name).toLatin1());
    QCOMPARE(server.requests().first().header("x-device-model"), QByteArray("Desktop"));
    // The resolver was asked first.
    QCOMPARE(m_resolver->askedNames(), QStringList{name});
}

void TstRemnawaveSource::transportMessages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("attempts");
    // attempts counts HTTP requests the server sees. It is none when the port refuses or the
    // certificate fails, and two when the server stays silent and the request is retried once.
    QTest::newRow("refused, retried") << QStringLiteral("refused")
                                      << QStringLiteral("Нет связи с сервером подписки. Проверьте интернет и повторите") << 0;
    QTest::newRow("silent, retried") << QStringLiteral("silent")
                                     << QStringLiteral("Сервер подписки не отвечает. Попробуйте другую сеть: Wi-Fi или "
                                                       "мобильный интернет")
                                     << 2;
    QTest::newRow("untrusted certificate") << QStringLiteral("tls")
                                           << QStringLiteral("Не удалось установить защищённое соединение с сервером "
                                                             "подписки. Попробуйте другую сеть")
                                           << 0;
}

void TstRemnawaveSource::transportMessages()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, attempts);
    TestHttpServer server;
    if (kind == QLatin1String("tls"))
        QVERIFY(server.useTls(m_rogue.certFile, m_rogue.keyFile));
    QVERIFY(server.start());
    server.route("/sub", {TestReply{.silent = true}});
    QString url = server.url(QStringLiteral("/sub"));
    if (kind == QLatin1String("refused")) {
        // probe only reserves a free port. It is destroyed at the end of this block, after which
        // the port refuses connections.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/sub").arg(probe.serverPort());
    }
    RemnawaveSource src = source();
    const auto o = fetchDriven(src, subscriptionAt(url));
    QCOMPARE(messageOf(o), L::tr(message));
    QCOMPARE(server.requests().size(), attempts);
}

void TstRemnawaveSource::retryRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("retried");
    QTest::newRow("reset") << QStringLiteral("reset") << true;
    QTest::newRow("reset during the handshake") << QStringLiteral("reset tls") << true;
    QTest::newRow("closed without an answer") << QStringLiteral("empty") << true;
    QTest::newRow("closed during the handshake") << QStringLiteral("empty tls") << true;
    QTest::newRow("rejected certificate") << QStringLiteral("rogue") << false;
    QTest::newRow("handshake with a plain server") << QStringLiteral("not tls") << false;
    QTest::newRow("redirect to another protocol") << QStringLiteral("ftp redirect") << false;
    QTest::newRow("endless redirects") << QStringLiteral("redirect loop") << false;
    QTest::newRow("body over the cap") << QStringLiteral("too large") << false;
    QTest::newRow("malformed address") << QStringLiteral("malformed") << false;
}

void TstRemnawaveSource::retryRule()
{
    QFETCH(QString, kind);
    QFETCH(bool, retried);
    // An address by IP: no second route, so the only pause is the retry's.
    std::unique_ptr<BreakingServer> breaking;
    TestHttpServer server;
    if (kind == QLatin1String("rogue"))
        QVERIFY(server.useTls(m_rogue.certFile, m_rogue.keyFile));
    QVERIFY(server.start());
    QString url = server.url(QStringLiteral("/sub"));
    // Reset and empty kinds connect to a BreakingServer. A "tls" suffix uses https, so the break
    // comes during the handshake.
    if (kind.startsWith(QLatin1String("reset")) || kind.startsWith(QLatin1String("empty"))) {
        breaking = std::make_unique<BreakingServer>(kind.startsWith(QLatin1String("reset"))
                                                        ? BreakingServer::Way::reset
                                                        : BreakingServer::Way::closeAfterRequest);
        url = QStringLiteral("%1://127.0.0.1:%2/sub")
                  .arg(kind.endsWith(QLatin1String("tls")) ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(breaking->serverPort());
    } else if (kind == QLatin1String("not tls")) {
        // An https URL on a server that answers in plain HTTP, so the handshake cannot succeed.
        breaking = std::make_unique<BreakingServer>(BreakingServer::Way::answerPlainHttp);
        url = QStringLiteral("https://127.0.0.1:%1/sub").arg(breaking->serverPort());
    } else if (kind == QLatin1String("ftp redirect")) {
        server.route("/sub", {TestReply{302, {{"Location", "ftp://127.0.0.1/sub"}}, {}}});
    } else if (kind == QLatin1String("redirect loop")) {
        server.route("/sub", {TestReply{302, {{"Location", "/sub"}}, {}}});
    } else if (kind == QLatin1String("too large")) {
        // The client is replaced before source() is called below, so this source gets the
        // 1024-byte cap and the 4096-byte body exceeds it.
        HttpClientSettings settings;
        settings.caFile = m_ca.caFile();
        settings.maxBodyBytes = 1024;
        m_client = std::make_shared<HttpClient>(settings);
        server.route("/sub", {TestReply{200, {}, QByteArray(4096, 'x')}});
    } else if (kind == QLatin1String("malformed")) {
        // The unclosed '[' makes the address unparseable.
        url = QStringLiteral("http://[::1/sub");
    }
    RemnawaveSource src = source();
    auto running = kiv::test::startTask(src.fetch(subscriptionAt(url), device()));
    // Counts accepted connections on a BreakingServer, and logged requests otherwise.
    const auto attempts = [&] { return breaking ? breaking->taken : int(server.requests().size()); };
    if (!retried) {
        // Fails without waiting for the clock.
        QTRY_VERIFY(*running.done);
        QVERIFY(running.outcome->error);
        const int first = attempts();
        // 2000 ms of fake time is twice the retry pause, so any retry would have shown up.
        m_clock->advance(2000);
        QTest::qWait(100);
        QCOMPARE(attempts(), first);
        return;
    }
    // After the first attempt fails, 150 ms of real time pass without the clock moving and the
    // fetch still waits. 1000 ms on the clock lets the second attempt run, after which the fetch
    // reports the error.
    QTRY_COMPARE(attempts(), 1);
    QTest::qWait(150);
    QVERIFY(!*running.done);
    m_clock->advance(1000);
    QTRY_VERIFY(*running.done);
    QCOMPARE(attempts(), 2);
    QVERIFY(running.outcome->error);
}

void TstRemnawaveSource::jsonVariantForStubRows()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The JSON route is the plain path with "json" appended: "/sub/tok/" gives "/sub/tok/json",
    // and "/other" gives "/other/json".
    server.route("/sub/tok/", {TestReply{200, {{"subscription-userinfo", "upload=1; download=2; total=3"}}, stubBody}});
    server.route("/sub/tok/json", {TestReply{200, {}, jsonBody}});
    RemnawaveSource src = source();
    // The stub row triggers the JSON request, which carries the device headers too. Its two
    // servers replace the plain rows and have configs.
    auto o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/sub/tok/"))));
    QVERIFY2(o.value, qPrintable(messageOf(o)));
    QCOMPARE(o.value->servers.size(), 2);
    QVERIFY(o.value->servers.first().config().has_value());
    QCOMPARE(o.value->userInfo.total(), qint64(3)); // usage still from the plain answer
    QCOMPARE(server.requests().last().path(), QByteArray("/sub/tok/json"));
    QCOMPARE(server.requests().last().header("x-hwid"), QByteArray("0123456789abcdef0123456789abcdef"));

    // With a query the JSON variant is never asked for; stub rows are dropped.
    server.clearLog();
    o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/sub/tok/?fmt=raw"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->servers.size(), 1);
    QCOMPARE(o.value->servers.first().host(), QStringLiteral("9.9.9.9"));
    QCOMPARE(server.requests().size(), 1);

    // An incomplete JSON variant keeps the plain list.
    server.route("/other", {TestReply{200, {}, stubBody}});
    // An empty JSON array is not used, so the plain list minus its stub row is kept, after two
    // requests.
    server.route("/other/json", {TestReply{200, {}, "[]"}});
    server.clearLog();
    o = fetchDriven(src, subscriptionAt(server.url(QStringLiteral("/other"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->servers.size(), 1);
    QCOMPARE(server.requests().size(), 2);
}

void TstRemnawaveSource::earlyJsonRequest()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The plain answer is held back 300 ms of real time, so the test can see the JSON request go
    // out before it.
    server.route("/sub", {TestReply{.status = 200, .body = stubBody, .delayMs = 300}});
    server.route("/sub/json", {TestReply{200, {}, jsonBody}});
    RemnawaveSource src = source();
    // The last download used the JSON variant, so it is asked for at once.
    Subscription last = subscriptionAt(server.url(QStringLiteral("/sub")));
    auto first = fetchDriven(src, last);
    QVERIFY(first.value);
    // The first fetch's result, whose servers carry configs, is passed as the last download.
    last = *first.value;
    QVERIFY(last.servers.first().config().has_value());
    server.clearLog();
    auto running = kiv::test::startTask(src.fetch(last, device()));
    QTRY_COMPARE(server.requests().size(), 2);
    QVERIFY(!*running.done); // both asked before the plain answer came
    QTRY_VERIFY(*running.done);
    QVERIFY(running.outcome->value);
    QCOMPARE(running.outcome->value->servers.size(), 2);
    QCOMPARE(server.requests().size(), 2); // the early answer was used, not asked again
}

void TstRemnawaveSource::resolveDohSkipsBadResolversAndAnswers()
{
    TestHttpServer broken;
    QVERIFY(broken.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(broken.start());
    // The body contains an invalid UTF-8 byte, so this resolver's answer is dropped whole and the
    // next resolver is asked.
    broken.route("/resolve", {TestReply{200, {}, "{\"Answer\": [{\"type\": 1, \"data\": \"10.0.0.1\"}], \"x\": \"\xff\"}"}});
    TestHttpServer mixed;
    QVERIFY(mixed.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(mixed.start());
    mixed.route("/resolve", {TestReply{200, {}, R"({"Status":0,"Answer":[
        {"type":5,"data":"alias.example."},
        {"type":1,"data":"127.0.0.9"},
        {"type":1,"data":"bad; value"},
        {"type":"1","data":"127.0.0.10"},
        "junk",
        {"type":1,"data":"::1"},
        {"type":1,"data":"127.0.0.11"}]})"}});
    // Tried in order: port 1 refuses, the broken one is asked once, and the mixed one answers.
    const QList<QUrl> resolvers = {QUrl(QStringLiteral("https://127.0.0.1:1/dns-query")),
                                   QUrl(broken.url(QStringLiteral("/resolve"))),
                                   QUrl(mixed.url(QStringLiteral("/resolve")))};
    RemnawaveSource src = source(resolvers);
    // The name carries '&' and '=' so the test can see it percent-encoded into one name parameter,
    // with type=A added after it.
    const auto o = kiv::test::waitTask(src.resolveDoh(QStringLiteral("sub.example&type=AAAA")));
    QVERIFY(o.value);
    QCOMPARE(*o.value, (QStringList{QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.11")}));
    const TestRequest &req = mixed.requests().first();
    QCOMPARE(req.target, QByteArray("/resolve?name=sub.example%26type%3DAAAA&type=A"));
    QCOMPARE(req.header("accept"), QByteArray("application/dns-json"));
    QCOMPARE(broken.requests().size(), 1);

    // Nobody answers: the empty list.
    RemnawaveSource none = source({QUrl(QStringLiteral("https://127.0.0.1:1/dns-query"))});
    // When no resolver answers, the result is an empty list, not an error.
    const auto empty = kiv::test::waitTask(none.resolveDoh(QStringLiteral("x.example")));
    QVERIFY(empty.value);
    QVERIFY(empty.value->isEmpty());
}

void TstRemnawaveSource::getText()
{
    TestHttpServer server;
    QVERIFY(server.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(server.start());
    // Routes for success, a 404, an empty body, and a 503 followed by 200.
    server.route("/config.json", {TestReply{200, {}, "{\"v\":1}"}});
    server.route("/gone.json", {TestReply{404, {}, "missing"}});
    server.route("/empty.json", {TestReply{200, {}, ""}});
    server.route("/later.json", {TestReply{503, {}, "busy"}, TestReply{200, {}, "second"}});
    m_resolver->table.insert(QStringLiteral("localhost"), {QStringLiteral("127.0.0.1")});
    RemnawaveSource src = source();
    auto text = [&](const QString &path) {
        // Requests go to the name localhost, which the leaf covers.
        return kiv::test::waitTask(src.getText(QUrl(server.url(QStringLiteral("localhost"), path))));
    };
    const auto ok = text(QStringLiteral("/config.json"));
    QVERIFY(ok.value);
    QCOMPARE(*ok.value, QStringLiteral("{\"v\":1}"));
    // No system headers of the download.
    QVERIFY(server.requests().last().header("x-hwid").isEmpty());

    // A 404 gives a fixed message, and by then the resolver has been asked for localhost.
    const auto gone = text(QStringLiteral("/gone.json"));
    QCOMPARE(gone.errorAs<SubscriptionException>().value_or(SubscriptionException({})).message, L::tr("Файл недоступен"));
    QCOMPARE(m_resolver->askedNames().last(), QStringLiteral("localhost"));

    // An empty body gives no value.
    QVERIFY(!text(QStringLiteral("/empty.json")).value);
    // A second pass over the resolved address.
    const auto later = text(QStringLiteral("/later.json"));
    QVERIFY(later.value);
    QCOMPARE(*later.value, QStringLiteral("second"));

    // A transport error of the second pass is the failure.
    m_resolver->table.insert(kiv::test::unresolvableHostName(), {QStringLiteral("127.0.0.3")});
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const auto failed = kiv::test::waitTask(src.getText(
        QUrl(QStringLiteral("http://%1:%2/x").arg(kiv::test::unresolvableHostName()).arg(probe.serverPort() + 0))));
    QVERIFY(failed.errorAs<net::TransportError>());
}

void TstRemnawaveSource::tricklingServerMeetsTheDeadline()
{
    TricklingServer trickler;
    QVERIFY(trickler.listen(QHostAddress::LocalHost));
    RemnawaveSource::Options o;
    o.client = m_client;
    o.clock = m_clock;
    o.dohResolvers = {m_resolver->url()};
    // 30000 ms on the fake clock. fetchDriven's default steps reach it after about 3 s of real
    // time, while bytes keep arriving.
    o.fetchDeadlineMs = 30'000;
    RemnawaveSource src(o);
    const auto outcome =
        fetchDriven(src, subscriptionAt(QStringLiteral("http://127.0.0.1:%1/sub").arg(trickler.serverPort())));
    QCOMPARE(messageOf(outcome),
             L::tr("Сервер подписки не отвечает. Попробуйте другую сеть: Wi-Fi или мобильный интернет"));
    // Not retried, and the trickling download itself was ended.
    QCOMPARE(trickler.requests, 1);
    // The client must close the trickling connection itself, since the server never ends it.
    QTRY_COMPARE(trickler.open, 0);
}

QTEST_MAIN(TstRemnawaveSource)
#include "tst_remnawave_source.moc"
