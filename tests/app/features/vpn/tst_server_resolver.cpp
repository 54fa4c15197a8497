// Server-name pre-resolution against a local resolver and local listeners.
#include "features/vpn/dns_message.h"
#include "features/vpn/server_resolver.h"

#include "fake_clock.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "tst_config_builder_support.h"

#include <QCoro/QCoroTask>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// A one-request-per-connection HTTP server that answers every GET with a
// fixed status and body, and remembers what it was asked.
class FakeResolver : public QObject
{
public:
    explicit FakeResolver(bool answer = true) : m_answer(answer)
    {
        // QVERIFY returns from the constructor on failure, so a resolver that could not bind a
        // free loopback port leaves the test failed before any query is sent.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection in one go, because several may be queued behind a
            // single newConnection signal; each socket is parented to this object so it lives as
            // long as the fake.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &rest = QStringLiteral("/dns-query")) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(port()) + rest;
    }

    // Public so each test can set the reply status, the body and read the recorded requests
    // directly.
    int status = 200;
    QByteArray body;
    QList<QByteArray> requests;

private:
    // Bytes are collected per socket until the blank line that ends the HTTP headers arrives; only
    // then is the request recorded and, if answering is on, a single reply written before the
    // connection is closed.
    void onData(QTcpSocket *s)
    {
        m_buffers[s] += s->readAll();
        if (!m_buffers[s].contains("\r\n\r\n"))
            return;
        requests << m_buffers[s];
        // A fake built with answer false still records the request but never replies, which lets a
        // test check the resolver's response timeout.
        if (!m_answer)
            return;
        // Content-Length is taken from the current body and Connection: close is sent, so the
        // client reads exactly one response per connection.
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/dns-message\r\n"
                           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        s->write(reply);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    bool m_answer;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

QByteArray hexBytes(const char *hex) { return QByteArray::fromHex(hex); }

// Header with `answers` answers and one question for "a.b", then the given records.
QByteArray answerMessage(int answers, const QByteArray &records)
{
    // The answer count is written big-endian over two bytes: 3 becomes 0x00 0x03 and 65535 becomes
    // 0xff 0xff.
    QByteArray m = hexBytes("00008180 0001") + QByteArray(1, char(answers >> 8)) + QByteArray(1, char(answers & 0xff))
                   + hexBytes("00000000");
    m += hexBytes("0161016200 0001 0001");
    return m + records;
}

QByteArray aRecord(int a, int b, int c, int d)
{
    // Every record built here is 16 bytes: a 12-byte fixed part followed by the four address
    // bytes, which matters where a test cuts a record short.
    QByteArray r = hexBytes("c00c 0001 0001 0000003c 0004");
    // Each int is narrowed to one byte, so callers must pass values from 0 to 255.
    for (int v : {a, b, c, d})
        r.append(static_cast<char>(v));
    return r;
}

// Passing std::nullopt as the port leaves the port key out of the endpoint entirely.
Server serverAt(const QString &host, std::optional<int> port = 443)
{
    Json endpoint = {{"address", host.toStdString()}, {"password", "x"}};
    if (port)
        endpoint["port"] = *port;
    Json out = {{"protocol", "trojan"}, {"settings", {{"servers", Json::array({endpoint})}}}};
    return serverOf(out);
}

// The dial address is added only when given; without it the resolver is reached at the URL's own
// host.
ProviderParams resolving(const QString &url, const QString &dial = QString())
{
    ProviderParams::Map m = {{QStringLiteral("server-address-resolve-enable"), QStringLiteral("1")},
                             {QStringLiteral("server-address-resolve-dns-domain"), url}};
    if (!dial.isEmpty())
        m.emplace_back(QStringLiteral("server-address-resolve-dns-ip"), dial);
    return ProviderParams(m);
}

} // namespace

class TestServerResolver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queryBytes_data()
    {
        QTest::addColumn<QString>("host");
        // An empty question column means buildDnsQuery is expected to refuse the name and return
        // no value.
        QTest::addColumn<QByteArray>("question"); // empty: refused
        QTest::newRow("plain") << QStringLiteral("example.com") << hexBytes("076578616d706c6503636f6d00");
        // A single trailing dot is dropped, so this row expects the same bytes as the plain name.
        QTest::newRow("trailing dot") << QStringLiteral("example.com.") << hexBytes("076578616d706c6503636f6d00");
        // The row name states that label lengths count UTF-8 bytes rather than characters; the one
        // Cyrillic letter takes two bytes in UTF-8.
        QTest::newRow("utf8 length in bytes") << QStringLiteral("\u0434.rf") << hexBytes("02d0b402726600");
        QTest::newRow("empty label") << QStringLiteral("a..b") << QByteArray();
        QTest::newRow("leading dot") << QStringLiteral(".a") << QByteArray();
        QTest::newRow("empty name") << QString() << QByteArray();
        QTest::newRow("only a dot") << QStringLiteral(".") << QByteArray();
        // A 64-character label is refused while the 63-character row below is accepted, so 63 is
        // the largest label this code takes.
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + QStringLiteral(".com") << QByteArray();
        QTest::newRow("label of 63") << QString(63, QLatin1Char('a'))
                                     << QByteArray(1, char(63)) + QByteArray(63, 'a') + QByteArray(1, '\0');
        // Five labels of 60 characters, each followed by a dot, plus "com" give 5 × 61 + 3 = 308
        // characters, well past the 255 limit.
        QTest::newRow("name over 255")
            << (QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(5) + QStringLiteral("com") << QByteArray();
    }
    void queryBytes()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, question);
        const auto q = buildDnsQuery(host);
        if (question.isEmpty()) {
            QVERIFY(!q.has_value());
            return;
        }
        QVERIFY(q.has_value());
        // The first 12 bytes are the fixed header the query must start with; everything after it
        // is the encoded name followed by the four trailing bytes.
        QCOMPARE(q->left(12), hexBytes("000001000001000000000000"));
        QCOMPARE(q->mid(12), question + hexBytes("00010001"));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("addresses");
        const QByteArray cname = hexBytes("c00c 0005 0001 0000003c 0006 03777777 c00c");
        QTest::newRow("cname then two a") << answerMessage(3, cname + aRecord(192, 0, 2, 1) + aRecord(192, 0, 2, 2))
                                          << QStringList{QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")};
        // Cutting the second 16-byte record to 14 bytes removes two of its address bytes, so only
        // the first, complete record may yield an address.
        QTest::newRow("last a cut short")
            << answerMessage(2, aRecord(10, 0, 0, 1) + aRecord(10, 0, 0, 2).left(14))
            << QStringList{QStringLiteral("10.0.0.1")};
        // Eleven bytes is one short of the 12-byte header, so nothing can be read.
        QTest::newRow("11 bytes") << hexBytes("0000818000010001000000") << QStringList();
        QTest::newRow("no answers") << hexBytes("000081800000000000000000") << QStringList();
        // The header claims 65535 answers but carries only one; parsing must stop at the end of
        // the data and keep what it did read.
        QTest::newRow("count beyond data") << answerMessage(65535, aRecord(1, 2, 3, 4)) << QStringList{QStringLiteral("1.2.3.4")};
        // The first record carries five data bytes instead of an address's four; it must be
        // skipped without losing the A record that follows.
        QTest::newRow("uncompressed name, wrong length")
            << answerMessage(2, hexBytes("0161016200 0001 0001 00000000 0005 0102030405") + aRecord(8, 8, 4, 4))
            << QStringList{QStringLiteral("8.8.4.4")};
        QTest::newRow("name runs past end") << answerMessage(1, hexBytes("3f6162")) << QStringList();
        // A question count larger than the data present must give no addresses instead of reading
        // past the end.
        QTest::newRow("questions past end") << hexBytes("00008180ffff0001000000000161") << QStringList();
    }
    void answers()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, addresses);
        QCOMPARE(parseDnsAnswer(message), addresses);
    }

    void endpointOf()
    {
        const Json vnext = Json::parse(R"({"settings":{"vnext":[{"address":"v.example","port":8443}],
                                          "servers":[{"address":"s.example","port":1}]}})");
        // With both vnext and servers present, the vnext entry is the one expected for host and
        // port.
        QCOMPARE(hostOf(vnext).value(), QStringLiteral("v.example"));
        QCOMPARE(portOf(vnext).value(), qint64(8443));
        const Json noPort = Json::parse(R"({"settings":{"servers":[{"address":"s.example"}]}})");
        QVERIFY(!portOf(noPort).has_value());
        // A servers entry that is not an object, or a document with no settings at all, must give
        // no host.
        QVERIFY(!hostOf(Json::parse(R"({"settings":{"servers":["text"]}})")).has_value());
        QVERIFY(!hostOf(Json::parse(R"({"mihomo":{"server":"x"}})")).has_value());
    }

    void queryReachesResolver()
    {
        FakeResolver resolver;
        resolver.body = answerMessage(1, aRecord(198, 51, 100, 4));
        // Served at a name that only the dial address makes reachable; "dns" replaced in its place.
        const QString url = QStringLiteral("http://doh.kiv.invalid:%1/q?a=1&dns=old&b=2").arg(resolver.port());
        const QStringList got =
            QCoro::waitFor(queryDoh(url, QStringLiteral("example.com"), QStringLiteral("127.0.0.1")));
        QCOMPARE(got, QStringList{QStringLiteral("198.51.100.4")});
        QCOMPARE(resolver.requests.size(), 1);
        const QByteArray request = resolver.requests.first();
        // The expected dns parameter is the query encoded as URL-safe base64 without padding,
        // placed where the old value was, between a and b.
        const QByteArray expected =
            buildDnsQuery(QStringLiteral("example.com"))->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QVERIFY2(request.startsWith("GET /q?a=1&dns=" + expected + "&b=2 HTTP/1.1\r\n"), request.constData());
        QVERIFY(request.toLower().contains("\r\naccept: application/dns-message\r\n"));
        QVERIFY(request.toLower().contains("\r\nhost: doh.kiv.invalid:"));
    }

    // Dialled at its address, the resolver is still named, and checked, by the URL's host.
    void tlsResolverAtDialAddress_data()
    {
        QTest::addColumn<QString>("certName");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("name matches") << QStringLiteral("doh.kiv.test") << true;
        QTest::newRow("other name") << QStringLiteral("other.kiv.test") << false;
    }
    void tlsResolverAtDialAddress()
    {
        QFETCH(QString, certName);
        QFETCH(bool, resolved);
        TestCa ca;
        QVERIFY(ca.isValid());
        // The leaf certificate names only certName, so in the other-name row the TLS check against
        // the URL host fails.
        const TestCa::Leaf leaf = ca.issue(certName, {certName});
        TestHttpServer server;
        QVERIFY(server.useTls(leaf.certFile, leaf.keyFile));
        QVERIFY(server.start());
        server.setHandler([](const TestRequest &) {
            TestReply r;
            r.body = answerMessage(1, aRecord(198, 51, 100, 7));
            return r;
        });
        ResolverOptions options;
        options.caFile = ca.caFile();
        const QString url = QStringLiteral("https://doh.kiv.test:%1/dns-query").arg(server.serverPort());
        const auto got = QCoro::waitFor(resolveServerAddress(serverAt(QStringLiteral("srv.example")),
                                                             resolving(url, QStringLiteral("127.0.0.1")), options));
        QCOMPARE(got.has_value(), resolved);
        if (resolved) {
            QCOMPARE(*got, QStringLiteral("198.51.100.7"));
            QCOMPARE(server.requests().size(), 1);
            QCOMPARE(server.requests().first().serverName, QStringLiteral("doh.kiv.test"));
        } else {
            // Failing that check ends the connection before any HTTP request is read, so the
            // server counts none.
            QCOMPARE(server.requests().size(), 0);
        }
    }

    void dialAddressNotAnIpIsIgnored()
    {
        FakeResolver resolver;
        resolver.body = answerMessage(1, aRecord(198, 51, 100, 5));
        const auto got = QCoro::waitFor(
            resolveServerAddress(serverAt(QStringLiteral("srv.example")), resolving(resolver.url(), QStringLiteral("dns.example"))));
        QCOMPARE(got.value_or(QString()), QStringLiteral("198.51.100.5"));
    }

    void noResolution_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        // Hosts that are already IP addresses need no lookup, so these rows expect no request at
        // all.
        QTest::newRow("ipv4 host") << QStringLiteral("192.0.2.1") << true << 200 << 0;
        QTest::newRow("ipv6 host") << QStringLiteral("2001:db8::1") << true << 200 << 0;
        QTest::newRow("flag off") << QStringLiteral("srv.example") << false << 200 << 0;
        // The 64-character label cannot be encoded, as in queryBytes, so no request is sent.
        QTest::newRow("name not encodable") << QString(64, QLatin1Char('x')) + QStringLiteral(".example") << true << 200 << 0;
        // Only the 404 row reaches the resolver; its error status must still give no address.
        QTest::newRow("resolver 404") << QStringLiteral("srv.example") << true << 404 << 1;
    }
    void noResolution()
    {
        QFETCH(QString, host);
        QFETCH(bool, enabled);
        QFETCH(int, status);
        QFETCH(int, requests);
        FakeResolver resolver;
        resolver.status = status;
        resolver.body = answerMessage(1, aRecord(198, 51, 100, 6));
        ProviderParams p = resolving(resolver.url());
        if (!enabled)
            p.set(QStringLiteral("server-address-resolve-enable"), QStringLiteral("0"));
        QVERIFY(!QCoro::waitFor(resolveServerAddress(serverAt(host), p)).has_value());
        QCOMPARE(resolver.requests.size(), requests);
    }

    void silentResolverTimesOut()
    {
        FakeResolver resolver(false);
        ResolverOptions options;
        // A short timeout keeps the test quick, since the silent fake would otherwise hold the
        // request open.
        options.responseTimeoutMs = 300;
        QVERIFY(!QCoro::waitFor(resolveServerAddress(serverAt(QStringLiteral("srv.example")), resolving(resolver.url()),
                                                    options))
                     .has_value());
        QCOMPARE(resolver.requests.size(), 1);
    }

    void wholeConfigurationIsNotResolved()
    {
        FakeResolver resolver;
        // Built with a second, whole-configuration document, this server is expected to be left
        // alone without contacting the resolver.
        const Server raw = serverOf(Json::parse(R"({"protocol":"trojan","settings":{"servers":[{"address":"a.example","port":1}]}})"),
                                    Json::parse(R"({"outbounds":[]})"));
        QVERIFY(!QCoro::waitFor(resolveServerAddress(raw, resolving(resolver.url()))).has_value());
        QCOMPARE(resolver.requests.size(), 0);
    }

    // 127.0.0.3 refuses at once, 127.0.0.2 accepts: the one that connects wins
    // while the refusal waits out its grace time.
    void reachableAddressWins()
    {
        QTcpServer live;
        QVERIFY(live.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        FakeResolver resolver;
        // The refusing address comes first in the answer, so the result shows that a later address
        // that connects is not made to wait behind it.
        resolver.body = answerMessage(2, aRecord(127, 0, 0, 3) + aRecord(127, 0, 0, 2));
        auto clock = std::make_shared<FakeClock>();
        ResolverOptions options;
        options.clock = clock;
        auto task = resolveServerAddress(serverAt(QStringLiteral("srv.example"), live.serverPort()),
                                         resolving(resolver.url()), options);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task).value_or(QString()), QStringLiteral("127.0.0.2"));
        // Advancing the fake clock past the grace period lets the pending refused attempt
        // complete, and the short wait runs its events before the test ends.
        clock->advance(4000); // let the refused attempt finish
        QTest::qWait(10);
    }

    void allRefusedGivesFirstAfterGrace()
    {
        // Listening briefly and then closing yields a loopback port number with nothing behind it,
        // so every address is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        FakeResolver resolver;
        resolver.body = answerMessage(3, aRecord(127, 0, 0, 4) + aRecord(127, 0, 0, 5) + aRecord(127, 0, 0, 6));
        auto clock = std::make_shared<FakeClock>();
        ResolverOptions options;
        options.clock = clock;
        auto task = resolveServerAddress(serverAt(QStringLiteral("srv.example"), closedPort), resolving(resolver.url()),
                                         options);
        // Real time alone does not end the grace period; only the fake clock does, so after 300 ms
        // the task is still pending.
        QTest::qWait(300);
        QVERIFY(!task.isReady());
        // At 3999 fake milliseconds the grace has not run out; the next millisecond reaches 4000
        // and must release the result.
        clock->advance(3999);
        QTest::qWait(20);
        QVERIFY(!task.isReady());
        clock->advance(1);
        QTRY_VERIFY(task.isReady());
        // When every attempt is refused, the first address in answer order is returned.
        QCOMPARE(QCoro::waitFor(task).value_or(QString()), QStringLiteral("127.0.0.4"));
    }

    void singleAddressIsNotTested()
    {
        FakeResolver resolver;
        resolver.body = answerMessage(1, aRecord(127, 0, 0, 9));
        // Port 1 answers nothing on loopback; a lone address is taken as it is.
        QCOMPARE(QCoro::waitFor(resolveServerAddress(serverAt(QStringLiteral("srv.example"), 1), resolving(resolver.url())))
                     .value_or(QString()),
                 QStringLiteral("127.0.0.9"));
    }
};

// No widgets are used, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(TestServerResolver)
#include "tst_server_resolver.moc"
