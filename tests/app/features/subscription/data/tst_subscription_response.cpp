/*
 * Tests SubscriptionResponse::_apply, which turns a fetched HTTP response and an existing
 * Subscription into either an updated Subscription or an error. It also tests the helpers
 * _decodeHeader and _applyAutorouting directly. Each case builds an HttpResponse with response(),
 * passes a fresh original() through apply(), and blocks on the resulting task with waitTask before
 * checking the value or the typed error. init() recreates the fake clock and the HTTP client
 * before every test, so timestamps are fixed and no state carries over. Cases that need real
 * downloads (proxy providers, autorouting) start a local TestHttpServer, using TLS signed by a
 * test CA where https is required.
 */
#include "features/subscription/data/subscription_response.h"

#include "core/i18n/l.h"
#include "fake_clock.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/subscription_exception.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QTest>

using namespace kiv;
using kiv::net::HttpResponse;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;

namespace {

// Builds one server link with a fixed UUID. The host and port decide whether the parser sees a
// real server or a placeholder, and name goes into the fragment, which the placeholder test passes
// percent-encoded.
QByteArray link(const QByteArray &host, int port, const QByteArray &name)
{
    return "vless://11111111-2222-3333-4444-555555555555@" + host + ":" + QByteArray::number(port)
           + "?type=tcp&security=none#" + name;
}
const QByteArray twoServers = link("1.2.3.4", 443, "Alpha") + "\n" + link("5.6.7.8", 443, "Beta") + "\n";

// Status 0 or any non-200 value exercises the error path; headers default to none, so body
// comments alone are parsed.
HttpResponse response(int status, QByteArray body, net::HttpHeaders headers = {})
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// The URL carries port 8443, a path and a query so the new-domain cases can show that only the
// host is swapped, and the preset announce lets tests see whether a response overwrites it.
Subscription original()
{
    Subscription s(QStringLiteral("s1"), QStringLiteral("Old"), QStringLiteral("https://panel.example:8443/sub/tok?x=1"));
    s.announce = QStringLiteral("old announce");
    return s;
}

} // namespace

class TstSubscriptionResponse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void statusMessages_data();
    void statusMessages();
    void contentFailures_data();
    void contentFailures();
    void placeholdersBecomeNotices();
    void deviceLimit_data();
    void deviceLimit();
    void headersFillTheSubscription();
    void titleLinesAndAnnouncement();
    void decodeHeader_data();
    void decodeHeader();
    void headerParamBeatsBodyComment();
    void newAddress_data();
    void newAddress();
    void mihomoProvidersFirstTen();
    void autorouting();
    void lateFailureChangesNothing();

private:
    // Runs the asynchronous _apply to completion and returns a TaskOutcome holding either the
    // value or the error; the subscription is taken by value.
    kiv::test::TaskOutcome<Subscription> apply(Subscription s, HttpResponse r)
    {
        return kiv::test::waitTask(SubscriptionResponse::_apply(std::move(s), std::move(r), m_client, m_clock));
    }
    std::shared_ptr<kiv::test::FakeClock> m_clock;
    std::shared_ptr<net::HttpClient> m_client;
};

void TstSubscriptionResponse::init()
{
    // Fake time 1'750'000'000'000 ms; headersFillTheSubscription expects updatedAt to equal
    // exactly this value.
    m_clock = std::make_shared<kiv::test::FakeClock>(1'750'000'000'000);
    m_client = std::make_shared<net::HttpClient>();
}

// Only 404 and 502 have their own texts. Every other status, including a 302 that is not followed
// and 0 for no status, falls to the generic template with the code filled in by trf.
void TstSubscriptionResponse::statusMessages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("404") << 404 << L::tr("Подписка не найдена. Проверьте ссылку или получите новую у вашего сервиса");
    QTest::newRow("502") << 502
                         << L::tr("Сервер подписки не отвечает (код 502). Если ошибка повторяется, проверьте ссылку у вашего "
                                  "сервиса");
    QTest::newRow("503") << 503 << L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {503});
    QTest::newRow("403") << 403 << L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {403});
    QTest::newRow("302 not followed") << 302 << L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {302});
    QTest::newRow("no status") << 0 << L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {0});
}

void TstSubscriptionResponse::statusMessages()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    const auto o = apply(original(), response(status, twoServers));
    QVERIFY(o.errorAs<SubscriptionException>());
    QCOMPARE(o.errorAs<SubscriptionException>()->message, message);
    // Checks the table itself: every expected message except the 404 one contains the numeric
    // code, e.g. "502" appears literally in its text.
    QVERIFY(message.contains(QString::number(status)) || status == 404);
}

void TstSubscriptionResponse::contentFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // Empty or whitespace-only bodies report no servers, while HTML and a list whose only link
    // points at host "stub" report an unsupported format.
    QTest::newRow("empty") << QByteArray() << L::tr("Подписка не содержит доступных серверов");
    QTest::newRow("blank") << QByteArray(" \n\t ") << L::tr("Подписка не содержит доступных серверов");
    QTest::newRow("unreadable") << QByteArray("<html>hello</html>") << L::tr("Формат подписки не поддерживается");
    QTest::newRow("only stubs") << link("stub", 443, "S") << L::tr("Формат подписки не поддерживается");
}

void TstSubscriptionResponse::contentFailures()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    const auto o = apply(original(), response(200, body));
    // value_or with an empty-message exception turns a success or a different error type into a
    // failed comparison instead of dereferencing an empty optional.
    QCOMPARE(o.errorAs<SubscriptionException>().value_or(SubscriptionException({})).message, message);
}

void TstSubscriptionResponse::placeholdersBecomeNotices()
{
    const QByteArray body = link("0.0.0.0", 1, "%20Renew%20your%20plan%20") + "\n" + link("0.0.0.0", 1, "%20%20") + "\n"
                            + link("127.0.0.1", 443, "Second%20notice") + "\n";
    const auto o = apply(original(), response(200, body));
    QVERIFY(o.value);
    QVERIFY(o.value->servers.isEmpty());
    QCOMPARE(o.value->notices, (QStringList{QStringLiteral("Renew your plan"), QStringLiteral("Second notice")}));
}

// Each row sends the header with value "true". x-hwid-max-devices-reached adds the device-limit
// notice unless the body already brought its own placeholder notice. x-hwid-limit adds it only
// when the body has no servers.
void TstSubscriptionResponse::deviceLimit_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("withServers");
    QTest::addColumn<bool>("withNotice");
    QTest::addColumn<bool>("limitNotice");
    QTest::newRow("max reached, servers") << QByteArray("x-hwid-max-devices-reached") << true << false << true;
    QTest::newRow("max reached, own notice") << QByteArray("x-hwid-max-devices-reached") << true << true << false;
    QTest::newRow("limit, servers") << QByteArray("x-hwid-limit") << true << false << false;
    QTest::newRow("limit, no servers") << QByteArray("x-hwid-limit") << false << false << true;
}

void TstSubscriptionResponse::deviceLimit()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, withServers);
    QFETCH(bool, withNotice);
    QFETCH(bool, limitNotice);
    QByteArray body = withServers ? twoServers : QByteArray();
    if (withNotice)
        body += link("0.0.0.0", 1, "Own") + "\n";
    const auto o = apply(original(), response(200, body, {{header, "true"}}));
    const QString notice = L::tr("Достигнут лимит устройств. Удалите лишнее устройство у своего сервиса");
    // With neither servers nor any notice the body is empty, so the response is expected to fail
    // rather than carry the notice.
    if (!withServers && !withNotice && !limitNotice) {
        QVERIFY(o.error);
        return;
    }
    QVERIFY(o.value);
    QCOMPARE(o.value->notices.contains(notice), limitNotice);
}

// Shows precedence between headers and body comments. The support-url header beats the body line,
// and body lines fill what headers lack (web page, announce). A profile-update-interval header
// that is not a number ("abc") is ignored, so the body's 24 stays.
void TstSubscriptionResponse::headersFillTheSubscription()
{
    const QByteArray body = "#support-url: https://body.example/support\n#profile-web-page-url: https://body.example/web\n"
                            "#profile-update-interval: 24\n#announce: base64:"
                            + QByteArray("Из тела").toBase64() + "\n" + twoServers;
    // Subscription-Userinfo is read as upload 100, download 200, total 1000 and expire 1800000000,
    // matching UserInfo's argument order below.
    net::HttpHeaders headers = {{"Subscription-Userinfo", "upload=100; download=200; total=1000; expire=1800000000"},
                                {"support-url", "https://head.example/support"},
                                {"profile-update-interval", "abc"},
                                {"routing", "happ://routing/onadd/e30="}};
    const auto o = apply(original(), response(200, body, headers));
    QVERIFY(o.value);
    const Subscription &s = *o.value;
    QCOMPARE(s.servers.size(), 2);
    QCOMPARE(s.userInfo, UserInfo(100, 200, 1000, 1800000000));
    QCOMPARE(s.updatedAt->toMSecsSinceEpoch(), qint64(1'750'000'000'000));
    QCOMPARE(s.supportUrl, std::optional<QString>(QStringLiteral("https://head.example/support")));
    QCOMPARE(s.webUrl, std::optional<QString>(QStringLiteral("https://body.example/web")));
    QCOMPARE(s.updateHours, std::optional<qint64>(24)); // the header was no number
    QCOMPARE(s.announce, std::optional<QString>(QStringLiteral("Из тела")));
    QCOMPARE(s.routingHeader, std::optional<QString>(QStringLiteral("happ://routing/onadd/e30=")));
    // Without a title or new-address header, the title and URL stay those of original().
    QCOMPARE(s.title, QStringLiteral("Old"));
    QCOMPARE(s.url, original().url);
}

void TstSubscriptionResponse::titleLinesAndAnnouncement()
{
    // The base64 title decodes to several lines. The first line, with the leading emoji removed,
    // becomes the title "Мой VPN". The remaining lines are trimmed, blank ones dropped, and joined
    // with \n to form announce: "Продлите до пятницы\nСкидка".
    const QByteArray title = "base64:" + QByteArray("🚀 Мой VPN\n\n  Продлите до пятницы  \r\nСкидка").toBase64();
    auto o = apply(original(), response(200, twoServers, {{"profile-title", title}}));
    QVERIFY(o.value);
    QCOMPARE(o.value->title, QStringLiteral("Мой VPN"));
    QCOMPARE(o.value->announce, std::optional<QString>(QStringLiteral("Продлите до пятницы\nСкидка")));

    // A given announcement stays; raw UTF-8 bytes of the header are repaired.
    o = apply(original(), response(200, twoServers, {{"profile-title", "Мой VPN\nвторая"}, {"announce", "Важно"}}));
    QVERIFY(o.value);
    // When an announce header is present, it wins, and the title's second line "вторая" is
    // discarded instead of becoming the announcement.
    QCOMPARE(o.value->title, QStringLiteral("Мой VPN"));
    QCOMPARE(o.value->announce, std::optional<QString>(QStringLiteral("Важно")));

    // The body comment serves when no header is sent.
    o = apply(original(), response(200, "#profile-title: Из тела\n" + twoServers));
    QVERIFY(o.value);
    QCOMPARE(o.value->title, QStringLiteral("Из тела"));
}

// Without input, the result stays empty. A "base64:" prefix is decoded, and invalid base64 or
// bytes that are not UTF-8 (0xFF) give nullopt. Unprefixed text whose characters all fit in
// Latin-1 and form valid UTF-8 is re-read as UTF-8. "caf\xe9" is not valid UTF-8 and stays as it
// is, and text beyond Latin-1 or plain ASCII passes unchanged.
void TstSubscriptionResponse::decodeHeader_data()
{
    QTest::addColumn<std::optional<QString>>("in");
    QTest::addColumn<std::optional<QString>>("out");
    const auto some = [](const QString &s) { return std::optional<QString>(s); };
    QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
    QTest::newRow("base64") << some(QStringLiteral("base64:") + QString::fromLatin1(QByteArray("Привет").toBase64()))
                            << some(QStringLiteral("Привет"));
    // "ab?>" encodes to "YWI/Pg==" in standard base64, so its URL-safe unpadded form "YWI_Pg"
    // checks both the '_' alphabet and missing padding.
    QTest::newRow("base64 url, no padding")
        << some(QStringLiteral("base64:") + QString::fromLatin1(QByteArray("ab?>").toBase64(QByteArray::Base64UrlEncoding
                                                                                             | QByteArray::OmitTrailingEquals)))
        << some(QStringLiteral("ab?>"));
    QTest::newRow("bad base64") << some(QStringLiteral("base64:%%%")) << std::optional<QString>();
    QTest::newRow("base64 of bad utf-8") << some(QStringLiteral("base64:/w==")) << std::optional<QString>();
    QTest::newRow("latin-1 read utf-8") << some(QString::fromLatin1(QByteArray("Подписка"))) << some(QStringLiteral("Подписка"));
    QTest::newRow("real latin-1") << some(QString::fromLatin1("caf\xe9")) << some(QString::fromLatin1("caf\xe9"));
    QTest::newRow("beyond latin-1") << some(QStringLiteral("Уже текст")) << some(QStringLiteral("Уже текст"));
    QTest::newRow("ascii") << some(QStringLiteral("plain")) << some(QStringLiteral("plain"));
}

void TstSubscriptionResponse::decodeHeader()
{
    QFETCH(std::optional<QString>, in);
    QFETCH(std::optional<QString>, out);
    QCOMPARE(SubscriptionResponse::_decodeHeader(in), out);
}

// Header names match case-insensitively ("Hide-Settings") and override the body's "#hide-settings:
// 0". Keys only in the body (mux-enable) are kept, and unrecognised header keys are not stored.
void TstSubscriptionResponse::headerParamBeatsBodyComment()
{
    const QByteArray body = "#hide-settings: 0\n#mux-enable: 1\n" + twoServers;
    const auto o = apply(original(), response(200, body, {{"Hide-Settings", "1"}, {"x-unknown", "v"}}));
    QVERIFY(o.value);
    QCOMPARE(o.value->params.raw(QStringLiteral("hide-settings")), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(o.value->params.raw(QStringLiteral("mux-enable")), std::optional<QString>(QStringLiteral("1")));
    QVERIFY(!o.value->params.raw(QStringLiteral("x-unknown")));
}

// A new-url header is used only when it is https; otherwise new-domain replaces just the host,
// keeping port 8443, path and query. Domains with capitals, empty labels, a leading dot, a label
// starting with a dash, or a path leave the URL unchanged. A base64 domain is decoded first.
void TstSubscriptionResponse::newAddress_data()
{
    QTest::addColumn<QByteArray>("newUrl");
    QTest::addColumn<QByteArray>("newDomain");
    QTest::addColumn<QString>("url");
    const QString old = original().url;
    QTest::newRow("new url") << QByteArray("https://moved.example/s") << QByteArray() << QStringLiteral("https://moved.example/s");
    QTest::newRow("http new url ignored, domain used")
        << QByteArray("http://moved.example/s") << QByteArray("mirror.example")
        << QStringLiteral("https://mirror.example:8443/sub/tok?x=1");
    QTest::newRow("capital letter") << QByteArray() << QByteArray("Mirror.example") << old;
    QTest::newRow("empty label") << QByteArray() << QByteArray("mirror..example") << old;
    QTest::newRow("leading dot") << QByteArray() << QByteArray(".example") << old;
    QTest::newRow("dash label edge") << QByteArray() << QByteArray("-bad.example") << old;
    QTest::newRow("path smuggled") << QByteArray() << QByteArray("evil.example/x") << old;
    QTest::newRow("base64 domain") << QByteArray() << "base64:" + QByteArray("b.example").toBase64()
                                   << QStringLiteral("https://b.example:8443/sub/tok?x=1");
}

void TstSubscriptionResponse::newAddress()
{
    QFETCH(QByteArray, newUrl);
    QFETCH(QByteArray, newDomain);
    QFETCH(QString, url);
    net::HttpHeaders headers;
    if (!newUrl.isEmpty())
        headers.push_back({"new-url", newUrl});
    if (!newDomain.isEmpty())
        headers.push_back({"new-domain", newDomain});
    const auto o = apply(original(), response(200, twoServers, headers));
    QVERIFY(o.value);
    QCOMPARE(o.value->url, url);
}

void TstSubscriptionResponse::mihomoProvidersFirstTen()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const kiv::test::TestRequest &req) {
        // Request paths look like "/p/N"; mid(3) drops "/p/" and leaves the provider number.
        const QByteArray n = req.path().mid(3);
        if (n == "2")
            return TestReply{404, {}, "proxies:\n  - {name: lost, type: ss, server: 9.9.9.9, port: 1, cipher: aes-128-gcm, password: x}\n"};
        if (n == "3")
            return TestReply{200, {}, link("7.7.7." + n, 443, "Linked" + n)};
        return TestReply{200, {},
                         "proxies:\n  - {name: p" + n + ", type: ss, server: 10.0.0." + n
                             + ", port: 8388, cipher: aes-128-gcm, password: pw}\n"};
    });
    QByteArray doc = "proxies:\n  - {name: own, type: ss, server: 1.1.1.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
                     "proxy-providers:\n";
    for (int i = 1; i <= 12; ++i)
        doc += "  prov" + QByteArray::number(i) + ":\n    type: http\n    url: " + server.url(QStringLiteral("/p/%1").arg(i)).toLatin1()
               + "\n    path: ./p" + QByteArray::number(i) + ".yaml\n";
    const auto o = apply(original(), response(200, doc));
    QVERIFY2(o.value, o.error ? "error" : "none");
    QCOMPARE(server.requests().size(), 10);
    QStringList hosts;
    for (const Server &s : o.value->servers)
        hosts << s.host();
    QVERIFY(hosts.contains(QStringLiteral("1.1.1.1")));
    QVERIFY(hosts.contains(QStringLiteral("10.0.0.1")));
    QVERIFY(hosts.contains(QStringLiteral("10.0.0.10")));
    QVERIFY(!hosts.contains(QStringLiteral("10.0.0.11")));
    QVERIFY(!hosts.contains(QStringLiteral("9.9.9.9")));
    // A provider with a plain link list adds its servers after the document's.
    QCOMPARE(hosts.last(), QStringLiteral("7.7.7.3"));
    // Provider downloads are sent with no User-Agent header.
    QVERIFY(server.requests().first().header("User-Agent").isEmpty());
}

void TstSubscriptionResponse::autorouting()
{
    kiv::test::TestCa ca;
    QVERIFY(ca.isValid());
    const auto leaf = ca.issue(QStringLiteral("routing"), {QStringLiteral("localhost")});
    TestHttpServer server;
    QVERIFY(server.useTls(leaf.certFile, leaf.keyFile));
    QVERIFY(server.start());
    const QByteArray profile = R"({"DirectSites":["geosite:private"],"DomainStrategy":"IPIfNonMatch"})";
    server.route("/r.json", {TestReply{200, {}, "  " + profile + "\n"}});
    server.route("/r.txt", {TestReply{200, {}, "happ://routing/onadd/" + profile.toBase64() + "\n"}});
    server.route("/bad.txt", {TestReply{200, {}, "not a profile"}});
    server.route("/empty", {TestReply{200, {}, "   "}});
    net::HttpClientSettings settings;
    // The client trusts the test CA, so the leaf certificate issued for localhost validates.
    settings.caFile = ca.caFile();
    auto client = std::make_shared<net::HttpClient>(settings);
    auto run = [&](const QString &value) {
        const auto o = kiv::test::waitTask(SubscriptionResponse::_applyAutorouting(value, client));
        return o.value ? *o.value : std::optional<QString>(QStringLiteral("<error>"));
    };
    const auto fromJson = run(server.url(QStringLiteral("localhost"), QStringLiteral("/r.json")));
    QVERIFY(fromJson && fromJson->startsWith(QLatin1String("autorouting://routing/onadd/")));
    const auto read = SubRouting::parseHeader(fromJson);
    QVERIFY(read);
    QCOMPARE(read->directSites, QStringList{QStringLiteral("geosite:private")});
    QCOMPARE(read->domainStrategy, std::optional<QString>(QStringLiteral("IPIfNonMatch")));
    QCOMPARE(run(server.url(QStringLiteral("localhost"), QStringLiteral("/r.txt"))),
             std::optional<QString>(QStringLiteral("autorouting://routing/onadd/") + QString::fromLatin1(profile.toBase64())));
    QCOMPARE(run(server.url(QStringLiteral("localhost"), QStringLiteral("/bad.txt"))), std::nullopt);
    QCOMPARE(run(server.url(QStringLiteral("localhost"), QStringLiteral("/empty"))), std::nullopt);
    QCOMPARE(run(QStringLiteral("https://127.0.0.1:1/r.json")), std::nullopt);
    // A plain-http address is refused before any request: the server's request count is the same
    // before and after.
    const int asked = server.requests().size();
    QCOMPARE(run(server.url(QStringLiteral("localhost"), QStringLiteral("/r.json")).replace(QStringLiteral("https:"), QStringLiteral("http:"))),
             std::nullopt);
    QCOMPARE(server.requests().size(), asked);

    // Through the response: the downloaded profile replaces the routing header.
    const auto o = kiv::test::waitTask(SubscriptionResponse::_apply(
        original(),
        response(200, twoServers,
                 {{"routing", "happ://routing/onadd/e30="},
                  {"autorouting", server.url(QStringLiteral("localhost"), QStringLiteral("/r.json")).toLatin1()}}),
        client, m_clock));
    // When both routing and autorouting headers are sent, the downloaded profile replaces the
    // routing header value.
    QVERIFY(o.value);
    QCOMPARE(o.value->routingHeader, fromJson);
}

// Proxies are read first and only then does "rules: 5", not a list, raise BodyFormatError.
// Comparing JSON dumps shows that the failed apply left the caller's subscription, including its
// title, unchanged despite the "New" title header.
void TstSubscriptionResponse::lateFailureChangesNothing()
{
    // "rules" of the wrong kind fails after the servers were read.
    const QByteArray doc = "proxies:\n  - {name: own, type: ss, server: 1.1.1.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
                           "rules: 5\n";
    Subscription before = original();
    const Json stored = before.toJson();
    const auto o = apply(before, response(200, doc, {{"profile-title", "New"}}));
    QVERIFY(o.errorAs<BodyFormatError>());
    QCOMPARE(before.toJson().dump(), stored.dump());
}

QTEST_MAIN(TstSubscriptionResponse)
#include "tst_subscription_response.moc"
