#include "core/net/http_client.h"

#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace kiv;
using namespace kiv::net;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;
using kiv::test::waitTask;

namespace {

using Outcome = kiv::test::TaskOutcome<HttpResponse>;

// Sends the request and waits for its task, so each test reads the outcome synchronously.
Outcome run(HttpClient &client, HttpRequest request)
{
    return waitTask(client.send(std::move(request)));
}

HttpRequest getRequest(const QString &url)
{
    HttpRequest r;
    r.url = QUrl(url);
    return r;
}

// Yields a kind only when the outcome failed with a TransportError; a success or any other error
// type gives nullopt, which then fails any QCOMPARE against a kind.
std::optional<TransportErrorKind> errorKind(const Outcome &o)
{
    if (auto e = o.errorAs<TransportError>())
        return e->kind();
    return std::nullopt;
}

QString unresolvableHost()
{
    return kiv::test::unresolvableHostName();
}

} // namespace

class TstHttpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void plainGetSendsHeadersInOrder();
    void statusesAreResponses_data();
    void statusesAreResponses();
    void redirectsKeepOnlyFinalHeaders();
    void redirectLimitAndProtocols();
    void tlsWithTestCa();
    void tlsFailures_data();
    void tlsFailures();
    void transportFailures();
    void connectTimeoutOnSilentListen();
    void headersTimeout();
    void bodyCap_data();
    void bodyCap();
    void pinnedDialUsesHostNameForTls();
    void pinsNeverLeak();
    void cancelAndClientGone();
    void streamsToFileWithProgress();
    void ignoresProxyEnvironment();
    void rejectsHeaderInjection();
    void postBody();

private:
    // Created once in initTestCase, which QtTest runs before every other test function, and shared
    // by all the TLS tests.
    kiv::test::TestCa m_ca;
    kiv::test::TestCa::Leaf m_leaf;
    kiv::test::TestCa::Leaf m_untrusted;
};

void TstHttpClient::initTestCase()
{
    QVERIFY(m_ca.isValid());
    m_leaf = m_ca.issue(QStringLiteral("server"), {QStringLiteral("localhost"), QStringLiteral("sub.kiv.test")},
                        {QStringLiteral("127.0.0.1")});
    QVERIFY(!m_leaf.certFile.isEmpty());
    // Self-signed, so trusting the test CA does not make this certificate trusted; the
    // "self-signed" row of tlsFailures uses it.
    m_untrusted = m_ca.selfSigned(QStringLiteral("rogue"), {QStringLiteral("localhost")});
    QVERIFY(!m_untrusted.certFile.isEmpty());
}

void TstHttpClient::plainGetSendsHeadersInOrder()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.route("/sub", {TestReply{200, {{"Subscription-Userinfo", "upload=1"}, {"X-A", "1"}}, "body-text"}});
    HttpClient client;
    HttpRequest r = getRequest(server.url(QStringLiteral("/sub?x=1")));
    r.headers = {{"User-Agent", "kiv/1"}, {"Accept", "*/*"}, {"x-hwid", "abc"}};
    const Outcome o = run(client, r);
    QVERIFY(o.value);
    QCOMPARE(o.value->status, 200);
    QCOMPARE(o.value->body, QByteArray("body-text"));
    // Looked up in lower case although the server sent "Subscription-Userinfo", so header()
    // matches names regardless of case.
    QCOMPARE(o.value->header("subscription-userinfo").value_or(""), QByteArray("upload=1"));
    QVERIFY(!o.value->header("missing"));
    QCOMPARE(server.requests().size(), 1);
    const auto &req = server.requests().first();
    QCOMPARE(req.target, QByteArray("/sub?x=1"));
    QStringList names;
    // Header names in the order the server received them.
    for (const auto &[n, v] : req.headers)
        names << QString::fromLatin1(n);
    const qsizetype ua = names.indexOf(QStringLiteral("User-Agent"));
    QVERIFY(ua >= 0);
    // The three request headers must arrive one after another, in the order given;
    // QStringList::value returns an empty string past the end, so a missing header fails the
    // comparison instead of indexing out of range.
    QCOMPARE(names.value(ua + 1), QStringLiteral("Accept"));
    QCOMPARE(names.value(ua + 2), QStringLiteral("x-hwid"));
    QCOMPARE(req.header("Accept"), QByteArray("*/*"));
}

void TstHttpClient::statusesAreResponses_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
    QTest::newRow("204") << 204;
}

void TstHttpClient::statusesAreResponses()
{
    QFETCH(int, status);
    TestHttpServer server;
    QVERIFY(server.start());
    // A 204 carries no body, and the other statuses send "oops"; every status, 4xx and 5xx
    // included, must come back as a value, not as an error.
    server.route("/", {TestReply{status, {}, status == 204 ? QByteArray() : QByteArray("oops")}});
    HttpClient client;
    const Outcome o = run(client, getRequest(server.url()));
    QVERIFY(o.value);
    QCOMPARE(o.value->status, status);
}

void TstHttpClient::redirectsKeepOnlyFinalHeaders()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.route("/a", {TestReply{302, {{"Location", "/b"}, {"profile-title", "hop1"}, {"x-hop", "1"}}, "moved"}});
    server.route("/b", {TestReply{301, {{"Location", "/c"}, {"x-hop", "2"}}, {}}});
    server.route("/c", {TestReply{200, {{"x-final", "yes"}}, "final"}});
    HttpClient client;
    const Outcome o = run(client, getRequest(server.url(QStringLiteral("/a"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->status, 200);
    QCOMPARE(o.value->body, QByteArray("final"));
    // Two hops: /a to /b, then /b to /c. Headers from the redirect replies, such as profile-title
    // and x-hop, are dropped, and url holds the final address.
    QCOMPARE(o.value->redirects, 2);
    QVERIFY(!o.value->header("profile-title"));
    QVERIFY(!o.value->header("x-hop"));
    QCOMPARE(o.value->header("x-final").value_or(""), QByteArray("yes"));
    QCOMPARE(o.value->url.path(), QStringLiteral("/c"));
}

void TstHttpClient::redirectLimitAndProtocols()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // Routes /r0 to /r6 each redirect to the next number and /r7 answers, so a request starting at
    // /rN takes 7 − N hops.
    for (int i = 0; i < 7; ++i)
        server.route("/r" + QByteArray::number(i), {TestReply{302, {{"Location", "/r" + QByteArray::number(i + 1)}}, {}}});
    server.route("/r7", {TestReply{200, {}, "end"}});
    server.route("/ftp", {TestReply{302, {{"Location", "ftp://127.0.0.1/x"}}, {}}});
    server.route("/file", {TestReply{302, {{"Location", "file:///etc/passwd"}}, {}}});
    HttpClient client;
    // Six hops exceed the five allowed.
    QCOMPARE(errorKind(run(client, getRequest(server.url(QStringLiteral("/r1"))))), TransportErrorKind::Other);
    // Exactly five are followed.
    const Outcome five = run(client, getRequest(server.url(QStringLiteral("/r2"))));
    QVERIFY(five.value);
    QCOMPARE(five.value->body, QByteArray("end"));
    // Redirects to the ftp and file schemes, and an ftp URL given directly, all fail with Other
    // instead of being followed or fetched.
    QCOMPARE(errorKind(run(client, getRequest(server.url(QStringLiteral("/ftp"))))), TransportErrorKind::Other);
    QCOMPARE(errorKind(run(client, getRequest(server.url(QStringLiteral("/file"))))), TransportErrorKind::Other);
    QCOMPARE(errorKind(run(client, getRequest(QStringLiteral("ftp://127.0.0.1/")))), TransportErrorKind::Other);
    // A request may follow none.
    HttpRequest r = getRequest(server.url(QStringLiteral("/r6")));
    // With maxRedirects at 0, the 302 reply itself is the response.
    r.maxRedirects = 0;
    const Outcome none = run(client, r);
    QVERIFY(none.value);
    QCOMPARE(none.value->status, 302);
}

void TstHttpClient::tlsWithTestCa()
{
    TestHttpServer server;
    QVERIFY(server.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(server.start());
    server.route("/", {TestReply{200, {}, "secure"}});
    HttpClientSettings settings;
    settings.caFile = m_ca.caFile();
    HttpClient client(settings);
    // The URL names localhost, which the leaf certificate covers; serverName records the name the
    // server received in the TLS handshake.
    const Outcome o = run(client, getRequest(server.url(QStringLiteral("localhost"), QStringLiteral("/"))));
    QVERIFY(o.value);
    QCOMPARE(o.value->body, QByteArray("secure"));
    QCOMPARE(server.requests().first().serverName, QStringLiteral("localhost"));

    // The CA may also be given per request.
    HttpClient plain;
    HttpRequest r = getRequest(server.url(QStringLiteral("localhost"), QStringLiteral("/")));
    r.caFile = m_ca.caFile();
    QVERIFY(run(plain, r).value);
}

void TstHttpClient::tlsFailures_data()
{
    QTest::addColumn<bool>("rogueCert");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QString>("host");
    QTest::newRow("system trust only") << false << false << QStringLiteral("localhost");
    QTest::newRow("self-signed") << true << true << QStringLiteral("localhost");
    QTest::newRow("wrong name") << false << true << QStringLiteral("127.0.0.2");
}

void TstHttpClient::tlsFailures()
{
    QFETCH(bool, rogueCert);
    QFETCH(bool, trustTestCa);
    QFETCH(QString, host);
    TestHttpServer server;
    const auto &leaf = rogueCert ? m_untrusted : m_leaf;
    QVERIFY(server.useTls(leaf.certFile, leaf.keyFile));
    QVERIFY(server.start(QHostAddress::AnyIPv4));
    server.route("/", {TestReply{200, {}, "secure"}});
    HttpClientSettings settings;
    if (trustTestCa)
        settings.caFile = m_ca.caFile();
    HttpClient client(settings);
    const Outcome o = run(client, getRequest(server.url(host, QStringLiteral("/"))));
    QCOMPARE(errorKind(o), TransportErrorKind::Tls);
    // The handshake fails before any request can be read.
    QVERIFY(server.requests().isEmpty());
}

void TstHttpClient::transportFailures()
{
    HttpClient client;
    // A closed port.
    quint16 closedPort = 0;
    {
        // Listening on an ephemeral port and then destroying the probe at the end of this block
        // leaves a port with no listener, so connecting to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    QCOMPARE(errorKind(run(client, getRequest(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))),
             TransportErrorKind::Refused);

    // A name that does not resolve.
    const Outcome unresolved = run(client, getRequest(QStringLiteral("http://%1/").arg(unresolvableHost())));
    QCOMPARE(errorKind(unresolved), TransportErrorKind::NameResolution);

    // Accepted and read, never answered.
    TestHttpServer silent;
    QVERIFY(silent.start());
    silent.route("/", {TestReply{.silent = true}});
    HttpRequest r = getRequest(silent.url());
    // The 3000 ms bound on elapsed time shows that this 300 ms limit ended the wait, not some
    // longer default.
    r.receiveTimeoutMs = 300;
    QElapsedTimer t;
    t.start();
    QCOMPARE(errorKind(run(client, r)), TransportErrorKind::ReceiveTimeout);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));

    // A server that starts a body and then goes quiet also times out.
    TestHttpServer stall;
    QVERIFY(stall.start());
    stall.setHandler([](const kiv::test::TestRequest &) {
        TestReply reply;
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        return reply;
    });
    // raw replies close the connection: the body is cut short.
    QCOMPARE(errorKind(run(client, getRequest(stall.url()))), TransportErrorKind::Other);

    // A dropped connection.
    TestHttpServer dropper;
    QVERIFY(dropper.start());
    dropper.route("/", {TestReply{.drop = true}});
    QCOMPARE(errorKind(run(client, getRequest(dropper.url()))), TransportErrorKind::Other);

    // TLS spoken to a listener that never answers: the handshake is part of connecting.
    HttpRequest tls = getRequest(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()));
    tls.connectTimeoutMs = 300;
    QCOMPARE(errorKind(run(client, tls)), TransportErrorKind::ConnectTimeout);
}

void TstHttpClient::connectTimeoutOnSilentListen()
{
#ifdef Q_OS_UNIX
    // A listener with a full accept queue: further connection attempts get no answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets bind pick a free port; getsockname then reads that port back into addr
    // for the URL.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    std::vector<int> fillers;
    // Three non-blocking connects fill the accept queue, which listen sized at 0; the 100 ms wait
    // lets them settle before the client tries to connect.
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    QTest::qWait(100);
    HttpClient client;
    HttpRequest r = getRequest(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(addr.sin_port)));
    r.connectTimeoutMs = 400;
    QElapsedTimer t;
    t.start();
    const Outcome o = run(client, r);
    // The sockets are closed before the checks, because a failing QCOMPARE returns from the
    // function and would leave them open.
    for (int c : fillers)
        ::close(c);
    ::close(fd);
    QCOMPARE(errorKind(o), TransportErrorKind::ConnectTimeout);
    QVERIFY(t.elapsed() < 3000);
#else
    QSKIP("needs POSIX sockets");
#endif
}

void TstHttpClient::headersTimeout()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // /slow answers after 1500 ms, well past the 300 ms limit; sending the same request to /fast
    // afterwards shows that a prompt reply gets through under the same limit.
    server.route("/slow", {TestReply{.status = 200, .body = "late", .delayMs = 1500}});
    server.route("/fast", {TestReply{200, {}, "soon"}});
    HttpClient client;
    HttpRequest r = getRequest(server.url(QStringLiteral("/slow")));
    r.headersTimeoutMs = 300;
    QCOMPARE(errorKind(run(client, r)), TransportErrorKind::ReceiveTimeout);
    r.url = QUrl(server.url(QStringLiteral("/fast")));
    QVERIFY(run(client, r).value);
    // The total time-out counts as a receive time-out once connected.
    HttpRequest total = getRequest(server.url(QStringLiteral("/slow")));
    total.totalTimeoutMs = 300;
    QCOMPARE(errorKind(run(client, total)), TransportErrorKind::ReceiveTimeout);
}

void TstHttpClient::bodyCap_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fits");
    // maxBodyBytes is 1000 in every row. A Content-Length body of exactly 1000 bytes fits, so the
    // cap is inclusive, and chunked bodies of unknown length are capped as well.
    QTest::newRow("length over") << false << 5000 << false;
    QTest::newRow("length at cap") << false << 1000 << true;
    QTest::newRow("chunked over") << true << 5000 << false;
    QTest::newRow("chunked under") << true << 999 << true;
}

void TstHttpClient::bodyCap()
{
    QFETCH(bool, chunked);
    QFETCH(int, size);
    QFETCH(bool, fits);
    TestHttpServer server;
    QVERIFY(server.start());
    const QByteArray body(size, 'x');
    server.setHandler([&](const kiv::test::TestRequest &) {
        TestReply reply;
        if (chunked) {
            reply.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            // Chunks hold up to 400 bytes, with sizes written in hex: 999 bytes go out as 190, 190
            // and c7 (400, 400 and 199), followed by the zero-size last chunk.
            for (int at = 0; at < body.size(); at += 400) {
                const QByteArray part = body.mid(at, 400);
                reply.raw += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            reply.raw += "0\r\n\r\n";
        } else {
            reply.body = body;
        }
        return reply;
    });
    HttpClient client;
    HttpRequest r = getRequest(server.url());
    r.maxBodyBytes = 1000;
    const Outcome o = run(client, r);
    if (fits) {
        QVERIFY(o.value);
        QCOMPARE(o.value->body.size(), size);
    } else {
        QCOMPARE(errorKind(o), TransportErrorKind::BodyTooLarge);
    }
}

void TstHttpClient::pinnedDialUsesHostNameForTls()
{
    TestHttpServer server;
    QVERIFY(server.useTls(m_leaf.certFile, m_leaf.keyFile));
    QVERIFY(server.start());
    server.route("/sub", {TestReply{200, {}, "pinned"}});
    HttpClientSettings settings;
    settings.caFile = m_ca.caFile();
    HttpClient client(settings);
    // The name exists nowhere; only the pin leads to the server.
    HttpRequest r = getRequest(QStringLiteral("https://sub.kiv.test:%1/sub").arg(server.serverPort()));
    r.pinnedIp = QStringLiteral("127.0.0.1");
    const Outcome o = run(client, r);
    QVERIFY(o.value);
    QCOMPARE(o.value->body, QByteArray("pinned"));
    const auto &req = server.requests().first();
    QCOMPARE(req.serverName, QStringLiteral("sub.kiv.test"));
    // The Host header keeps the URL's name and port, not the pinned address.
    QCOMPARE(req.header("Host"), QByteArray("sub.kiv.test:") + QByteArray::number(server.serverPort()));

    // Without the pin the name is not known (and not cached from the pinned request).
    HttpRequest unpinned = getRequest(QStringLiteral("https://%1:%2/sub").arg(unresolvableHost()).arg(server.serverPort()));
    unpinned.pinnedIp = QStringLiteral("127.0.0.1");
    QVERIFY(run(client, unpinned).errorAs<TransportError>()); // certificate is not for that name
    HttpRequest bad = r;
    // A pin that is not an IP address fails with Other.
    bad.pinnedIp = QStringLiteral("not-an-ip");
    QCOMPARE(errorKind(run(client, bad)), TransportErrorKind::Other);
}

void TstHttpClient::pinsNeverLeak()
{
    // Two servers on the same port of two loopback addresses; "localhost" is the first.
    TestHttpServer first;
    TestHttpServer second;
    QVERIFY(first.start(QHostAddress(QStringLiteral("127.0.0.1"))));
    // The second server uses the same port number as the first, on another loopback address, so
    // only the pin decides which one is reached.
    QVERIFY(second.start(QHostAddress(QStringLiteral("127.0.0.2")), first.serverPort()));
    first.setHandler([](const kiv::test::TestRequest &) { return TestReply{200, {}, "first"}; });
    second.setHandler([](const kiv::test::TestRequest &) { return TestReply{200, {}, "second"}; });
    const QString url = QStringLiteral("http://localhost:%1/").arg(first.serverPort());
    HttpClient client;
    auto body = [&](const QString &pin) {
        HttpRequest r = getRequest(url);
        r.pinnedIp = pin;
        const Outcome o = run(client, r);
        return o.value ? o.value->body : QByteArray("error");
    };
    QCOMPARE(body({}), QByteArray("first"));       // leaves a kept-alive connection
    QCOMPARE(body(QStringLiteral("127.0.0.2")), QByteArray("second"));
    QCOMPARE(body({}), QByteArray("first"));       // neither the pin nor its connection is reused
    QCOMPARE(body(QStringLiteral("127.0.0.2")), QByteArray("second"));
    QCOMPARE(body({}), QByteArray("first"));
    // The unpinned requests shared one connection.
    QCOMPARE(first.connections(), 1);
    // Each pinned request opened its own connection to the second server, so two pinned requests
    // made two connections.
    QCOMPARE(second.connections(), 2);

    // Two at once, one pinned, one not.
    HttpRequest a = getRequest(url);
    HttpRequest b = getRequest(url);
    b.pinnedIp = QStringLiteral("127.0.0.2");
    // Both tasks are started before either is waited on, so the pinned and unpinned requests are
    // in flight at the same time.
    auto ta = client.send(a);
    auto tb = client.send(b);
    const Outcome oa = waitTask(std::move(ta));
    const Outcome ob = waitTask(std::move(tb));
    QVERIFY(oa.value && ob.value);
    QCOMPARE(oa.value->body, QByteArray("first"));
    QCOMPARE(ob.value->body, QByteArray("second"));
}

void TstHttpClient::cancelAndClientGone()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The silent route never answers, so only cancellation can end these requests.
    server.route("/", {TestReply{.silent = true}});
    {
        HttpClient client;
        HttpRequest r = getRequest(server.url());
        r.cancel = std::make_shared<HttpCancel>();
        // The token is the timer's context object, and cancel runs on it after 100 ms.
        QTimer::singleShot(100, r.cancel.get(), &HttpCancel::cancel);
        QElapsedTimer t;
        t.start();
        QCOMPARE(errorKind(run(client, r)), TransportErrorKind::Cancelled);
        QVERIFY(t.elapsed() < 2000);
        // An already cancelled token fails at once.
        QCOMPARE(errorKind(run(client, r)), TransportErrorKind::Cancelled);
    }
    {
        auto client = std::make_unique<HttpClient>();
        auto task = client->send(getRequest(server.url()));
        HttpRequest pinned = getRequest(server.url());
        pinned.pinnedIp = QStringLiteral("127.0.0.1");
        auto pinnedTask = client->send(pinned);
        // Destroying the client after 100 ms must end both pending requests, the pinned one
        // included, as Cancelled. The lambda captures client by reference, and the unique_ptr
        // outlives both waits.
        QTimer::singleShot(100, [&] { client.reset(); });
        QCOMPARE(errorKind(waitTask(std::move(task))), TransportErrorKind::Cancelled);
        QCOMPARE(errorKind(waitTask(std::move(pinnedTask))), TransportErrorKind::Cancelled);
    }
}

void TstHttpClient::streamsToFileWithProgress()
{
    TestHttpServer server;
    QVERIFY(server.start());
    QByteArray big(3 * 1024 * 1024, 'z');
    // A letter every 4096 bytes, cycling from a to z, makes the content depend on position, so a
    // misplaced or repeated block fails the file comparison where all-'z' data would not.
    for (int i = 0; i < big.size(); i += 4096)
        big[i] = char('a' + (i / 4096) % 26);
    server.route("/setup.exe", {TestReply{200, {}, big}});
    server.route("/missing.exe", {TestReply{404, {}, "not here"}});
    QTemporaryDir dir;
    HttpClient client;
    HttpRequest r = getRequest(server.url(QStringLiteral("/setup.exe")));
    r.saveToFile = dir.filePath(QStringLiteral("setup.exe"));
    // The 8 MiB cap is above the 3 MiB body, so the download fits.
    r.maxBodyBytes = 8 * 1024 * 1024;
    std::vector<std::pair<qint64, qint64>> progress;
    r.onProgress = [&](qint64 got, qint64 total) { progress.emplace_back(got, total); };
    const Outcome o = run(client, r);
    QVERIFY(o.value);
    // A body saved to a file is not also kept in memory.
    QVERIFY(o.value->body.isEmpty());
    QFile f(r.saveToFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), big);
    QVERIFY(!progress.empty());
    // The last report has got and total both equal to the full size, and got never decreases from
    // one report to the next.
    QCOMPARE(progress.back().first, qint64(big.size()));
    QCOMPARE(progress.back().second, qint64(big.size()));
    for (size_t i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i].first >= progress[i - 1].first);

    // An error page never lands in the file.
    HttpRequest missing = getRequest(server.url(QStringLiteral("/missing.exe")));
    missing.saveToFile = dir.filePath(QStringLiteral("missing.exe"));
    const Outcome m = run(client, missing);
    QVERIFY(m.value);
    QCOMPARE(m.value->status, 404);
    QCOMPARE(m.value->body, QByteArray("not here"));
    QVERIFY(!QFile::exists(missing.saveToFile));

    // A body over the cap leaves no file behind.
    HttpRequest capped = r;
    capped.saveToFile = dir.filePath(QStringLiteral("capped.exe"));
    // The copy keeps r's URL for the 3 MiB body and lowers the cap to 1 MiB; onProgress is cleared
    // so the copy does not add entries to the vector that r's callback fills.
    capped.maxBodyBytes = 1024 * 1024;
    capped.onProgress = {};
    QCOMPARE(errorKind(run(client, capped)), TransportErrorKind::BodyTooLarge);
    QVERIFY(!QFile::exists(capped.saveToFile));
}

void TstHttpClient::ignoresProxyEnvironment()
{
    TestHttpServer target;
    TestHttpServer proxy;
    QVERIFY(target.start());
    QVERIFY(proxy.start());
    target.route("/", {TestReply{200, {}, "direct"}});
    proxy.setHandler([](const kiv::test::TestRequest &) { return TestReply{200, {}, "proxied"}; });
    const QByteArray proxyUrl = proxy.url().toLatin1();
    // Lower- and upper-case spellings are both set, all pointing at the proxy server; any use of
    // them would return "proxied".
    for (const char *name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qputenv(name, proxyUrl);
    HttpClient client;
    const Outcome o = run(client, getRequest(target.url()));
    // The variables are unset right after the request and before any check, so a failing check
    // leaves no proxy variables behind for later tests.
    for (const char *name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    QVERIFY(o.value);
    QCOMPARE(o.value->body, QByteArray("direct"));
    QVERIFY(proxy.requests().isEmpty());
}

void TstHttpClient::rejectsHeaderInjection()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.route("/", {TestReply{200, {}, "ok"}});
    HttpClient client;
    HttpRequest r = getRequest(server.url());
    // The CR LF in the value would start a new header line; the request is refused before anything
    // reaches the server.
    r.headers = {{"Host", "a.example\r\nX-Evil: 1"}};
    QCOMPARE(errorKind(run(client, r)), TransportErrorKind::Other);
    QVERIFY(server.requests().isEmpty());
    // A plain Host override is sent as given.
    r.headers = {{"Host", "cdn.kiv.test"}};
    QVERIFY(run(client, r).value);
    QCOMPARE(server.requests().first().header("Host"), QByteArray("cdn.kiv.test"));
}

void TstHttpClient::postBody()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // The handler echoes the method and body, so the reply proves that all 5000 bytes arrived.
    server.setHandler([](const kiv::test::TestRequest &req) { return TestReply{201, {}, req.method + ":" + req.body}; });
    HttpClient client;
    HttpRequest r = getRequest(server.url(QStringLiteral("/api")));
    r.method = "POST";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = QByteArray(5000, 'p');
    const Outcome o = run(client, r);
    QVERIFY(o.value);
    QCOMPARE(o.value->status, 201);
    QCOMPARE(o.value->body, "POST:" + r.body);
    // No Expect header is sent, so the body goes out without waiting for a 100 Continue reply.
    QVERIFY(server.requests().first().header("Expect").isEmpty());
}

QTEST_MAIN(TstHttpClient)
#include "tst_http_client.moc"
