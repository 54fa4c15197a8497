/*
 * Tests `parseSubscriptionBody` and `serverFromSource` on fixture files and inline bodies: share
 * links (plain or base64), Clash YAML and JSON, Xray single configurations and lists, and sing-box
 * outbounds. Each `_data` slot builds rows, and the slot of the same name fetches them. It then
 * compares server ids or fields, expects an empty result, or expects a `BodyFormatError`.
 * `roundTrip` checks that each parsed server's `sourceText` rebuilds through `serverFromSource`
 * with the same id, security, outbound and presence of `config`.
 */
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/data/subscription_body.h"
#include "test_json.h"

#include <QFile>
#include <QtTest>

using namespace kiv;
using kiv::test::js;

namespace {

// Reads a file from the `KIV_FIXTURES` subscription directory as UTF-8. A missing file calls
// `qFatal`, which stops the whole test run rather than failing one row.
QString fixture(const QString &name)
{
    QFile f(QStringLiteral(KIV_FIXTURES "/subscription/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

// Keeps ids in server order, so each comparison checks both which servers came out and their
// order.
QStringList ids(const QList<Server> &servers)
{
    QStringList out;
    for (const Server &s : servers)
        out << s.id();
    return out;
}

// Only turns a UTF-8 literal into a `QString`. It wraps inline JSON of every kind here, sing-box
// and Clash included, not only Xray.
QString xray(const char *json)
{
    return QString::fromUtf8(json);
}

} // namespace

// Each test slot is independent. None relies on state left by another.
class TestSubscriptionBody : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One fixture per body form, with the ids of its servers in order.
    void bodyForms_data()
    {
        // Both columns hold fixture file names, not contents; `bodyForms` loads each through
        // `fixture`.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // The plain and base64 forms share one expected file, so decoding base64 must give exactly
        // the same servers in the same order.
        QTest::newRow("links") << "links_plain.txt" << "links.expected";
        QTest::newRow("base64 links") << "links_base64.txt" << "links.expected";
        QTest::newRow("clash yaml") << "clash_full.yaml" << "clash_full.expected";
        QTest::newRow("clash json") << "clash.json" << "clash_json.expected";
        QTest::newRow("xray list") << "xray_list.json" << "xray_list.expected";
        QTest::newRow("xray single") << "xray_single.json" << "xray_single.expected";
        QTest::newRow("sing-box") << "singbox.json" << "singbox.expected";
    }

    void bodyForms()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        // An expected file holds one id per line. `SkipEmptyParts` keeps a trailing newline from
        // adding an empty expected id.
        QCOMPARE(ids(parseSubscriptionBody(fixture(body))), fixture(expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    }

    void sameServersWhateverTheWrapping_data()
    {
        QTest::addColumn<QString>("body");
        const QString plain = fixture(QStringLiteral("links_plain.txt"));
        // The BOM sits before blank lines and spaces, so the leading-junk stripping must handle a
        // BOM, then whitespace.
        QTest::newRow("bom and blank lines") << QChar(0xFEFF) + QStringLiteral("\n\n  ") + plain;
        // Here the BOM comes after a CRLF, so checking only the first character for a BOM is not
        // enough.
        QTest::newRow("bom inside leading blanks") << QStringLiteral("\r\n") + QChar(0xFEFF) + plain;
        QTest::newRow("lf only") << QString(plain).remove(QLatin1Char('\r'));
        // Each LF becomes "\n\n\r\n", so blank lines, some holding a lone CR, appear between every
        // pair of links.
        QTest::newRow("many blank lines") << QString(plain).replace(QLatin1Char('\n'), QStringLiteral("\n\n\r\n"));
        const QByteArray b64 = plain.toUtf8().toBase64();
        QTest::newRow("base64 one line") << QString::fromLatin1(b64);
        // URL-safe alphabet ('-' and '_') with the '=' padding left off, which the decoder must
        // still accept.
        QTest::newRow("base64 url alphabet unpadded")
            << QString::fromLatin1(plain.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QTest::newRow("base64 with bom") << QChar(0xFEFF) + QString::fromLatin1(b64) + QStringLiteral("\r\n");
    }

    void sameServersWhateverTheWrapping()
    {
        QFETCH(QString, body);
        // Compares against the parse of the plain fixture rather than an expected file, so these
        // rows test only that the wrapping changes nothing.
        QCOMPARE(ids(parseSubscriptionBody(body)), ids(parseSubscriptionBody(fixture(QStringLiteral("links_plain.txt")))));
    }

    void nothingToRead_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral(" \r\n\t");
        // Spaces and punctuation make this invalid base64, and it holds no "://", so no reader
        // applies.
        QTest::newRow("not base64, no scheme") << QStringLiteral("hello world, nothing here!");
        QTest::newRow("base64 of text without links") << QString::fromLatin1(QByteArray("just words\n").toBase64());
        // Decodes to JSON cut off mid-list. This must yield zero servers, not an exception.
        QTest::newRow("base64 of broken json") << QString::fromLatin1(QByteArray(" [1, 2").toBase64());
        QTest::newRow("broken json with a scheme") << QStringLiteral("{\"a\": \"vless://\"");
        QTest::newRow("json scalar list") << QStringLiteral("[1, \"two\", null]");
        // Even a freedom outbound tagged "proxy" is not a server, and blackhole is not either, so
        // the result is empty.
        QTest::newRow("xray config with only direct outbounds")
            << xray(R"({"outbounds":[{"protocol":"freedom","tag":"proxy"},{"protocol":"blackhole"}]})");
        QTest::newRow("xray config without outbounds") << xray(R"({"log":{}})");
        // "%2" and the lone trailing "%" are cut-short percent escapes, and "%FF" stands where the
        // port should be.
        QTest::newRow("truncated escape in a link") << QStringLiteral("vless://a%2@h.example.com:%FF#%");
        // A port far beyond any integer type must be rejected, not wrapped or truncated into a
        // valid number.
        QTest::newRow("huge port") << QStringLiteral("trojan://p@h.example.com:99999999999999999999#x");
        // `fromUtf8` replaces invalid bytes with replacement characters, so the parser sees only
        // those.
        QTest::newRow("invalid utf-8 replaced") << QString::fromUtf8("\xff\xfe\xfd");
        // A server's settings nested far deeper than any configuration: not JSON.
        QTest::newRow("settings nested 10000 deep")
            << QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"vless","settings":%1%2}]})")
                   .arg(QString(10000, QLatin1Char('[')), QString(10000, QLatin1Char(']')));
    }

    void nothingToRead()
    {
        QFETCH(QString, body);
        // These rows must return an empty list. Inputs of a known form with fields of the wrong
        // kind belong in `wrongKindsRaise` instead.
        QCOMPARE(parseSubscriptionBody(body).size(), 0);
    }

    void base64IsNeverTriedOnLinks()
    {
        // "://" in the text: read as lines, even if it would decode.
        const QString body = QStringLiteral("dmxlc3M6Ly8=\ntrojan://p@h.example.com:443#x");
        // The base64-looking first line yields no server when read as a line, so only the trojan
        // link counts, giving exactly one.
        QCOMPARE(parseSubscriptionBody(body).size(), 1);
    }

    void base64OfXrayList()
    {
        const QString list = fixture(QStringLiteral("xray_list.json"));
        // Base64 of a whole JSON list: the body is decoded first, then read as an Xray list with
        // the same ids as the plain fixture.
        const QList<Server> servers = parseSubscriptionBody(QString::fromLatin1(list.toUtf8().toBase64()));
        QCOMPARE(ids(servers), fixture(QStringLiteral("xray_list.expected")).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    }

    void xrayConfigFields()
    {
        const QList<Server> list = parseSubscriptionBody(fixture(QStringLiteral("xray_list.json")));
        // The fixture holds exactly two configurations. Indices 0 and 1 below depend on that
        // order.
        QCOMPARE(list.size(), 2);
        // Each element keeps its own JSON text; the tag leaves the outbound.
        QCOMPARE(list[0].sourceText(), QString::fromStdString(Json::parse(list[0].sourceText().toStdString()).dump()));
        QVERIFY(list[0].sourceText().startsWith(QLatin1String("{\"remarks\":\"Xray One\"")));
        // The `outbound` JSON object must not keep the "tag" key of the outbound it came from.
        QVERIFY(!list[0].outbound().contains("tag"));
        // Servers read from Xray configurations carry a `config`. `roundTrip` checks that this
        // presence survives rebuilding.
        QVERIFY(list[0].config());
        QCOMPARE(list[0].network(), QStringLiteral("ws"));
        QCOMPARE(list[0].security(), QStringLiteral("tls"));
        // No remarks: the tag; port given as text.
        QCOMPARE(list[1].rawName(), QStringLiteral("out"));
        QCOMPARE(list[1].port(), 8443);
        QCOMPARE(list[1].network(), QStringLiteral("tcp"));
        QCOMPARE(list[1].security(), QStringLiteral("none"));

        // A single configuration: the body is its source; freedom tagged "proxy" is passed over.
        const QString single = fixture(QStringLiteral("xray_single.json"));
        const QList<Server> one = parseSubscriptionBody(single);
        QCOMPARE(one.size(), 1);
        // The source is the body with surrounding whitespace trimmed, not reserialised JSON.
        QCOMPARE(one[0].sourceText(), single.trimmed());
        QCOMPARE(one[0].protocol(), QStringLiteral("vless"));
        QCOMPARE(one[0].host(), QStringLiteral("flat.example.com"));
        QCOMPARE(one[0].port(), 2053);

        // No remarks, no tag and no address: the name falls back to the fixed default "Сервер".
        const QList<Server> nameless = parseSubscriptionBody(
            xray(R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"port":1}]}}]})"));
        QCOMPARE(nameless.size(), 1);
        QCOMPARE(nameless[0].rawName(), QStringLiteral("Сервер"));
        const QList<Server> byAddress = parseSubscriptionBody(
            xray(R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"a.example.com"}]}}]})"));
        // Without remarks or tag the name is the server address. A missing port reads as 0.
        QCOMPARE(byAddress[0].rawName(), QStringLiteral("a.example.com"));
        QCOMPARE(byAddress[0].port(), 0);
    }

    void singBoxMatchesShareLinks()
    {
        // At least two servers are needed, since the first is checked against a link and others
        // are searched by protocol.
        const QList<Server> servers = parseSubscriptionBody(fixture(QStringLiteral("singbox.json")));
        QVERIFY(servers.size() >= 2);
        const std::optional<Server> link = parseLink(
            QStringLiteral("vless://11111111-2222-4333-8444-555555555555@de.example.com:443?type=tcp&security=reality&"
                           "sni=www.microsoft.com&fp=chrome&pbk=pUbK3y&sid=ab12&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%"
                           "87%AA%20VLESS%20Reality"));
        QVERIFY(link);
        // The first sing-box outbound and this equivalent vless link must agree on id and outbound
        // JSON, so both readers derive the same server.
        QCOMPARE(servers[0].id(), link->id());
        QCOMPARE(js(servers[0].outbound()), js(link->outbound()));

        // These pointers stay valid because `servers` is const and never resized after the loop.
        const Server *ssh = nullptr;
        const Server *hysteria = nullptr;
        for (const Server &s : servers) {
            if (s.protocol() == QLatin1String("ssh"))
                ssh = &s;
            if (s.protocol() == QLatin1String("hysteria1"))
                hysteria = &s;
        }
        QVERIFY(ssh && hysteria);
        QCOMPARE(ssh->port(), 22);
        // `js` renders JSON text, so a string value compares with its quotes, as in "\"root\"".
        QCOMPARE(js((*ssh->mihomoProxy())["username"]), QStringLiteral("\"root\""));
        // Hysteria speeds reach the mihomo proxy as text with units ("50 Mbps"), not as numbers.
        QCOMPARE(js((*hysteria->mihomoProxy())["up"]), QStringLiteral("\"50 Mbps\""));
        QCOMPARE(js((*hysteria->mihomoProxy())["down"]), QStringLiteral("\"100 Mbps\""));
    }

    void outboundsWithoutTypeAreXray()
    {
        // The first outbound uses Xray's "protocol", the second sing-box's "type". The body is
        // read in Xray form, so only the first becomes a server and it has a `config`.
        const QList<Server> xrayForm = parseSubscriptionBody(
            xray(R"({"outbounds":[{"protocol":"vless","tag":"x"},{"type":"vless","server":"a.example.com"}]})"));
        QCOMPARE(xrayForm.size(), 1);
        QCOMPARE(xrayForm[0].protocol(), QStringLiteral("vless"));
        QVERIFY(xrayForm[0].config());
    }

    void wrongKindsRaise_data()
    {
        QTest::addColumn<QString>("body");
        // Each row has a recognised layout with a field of the wrong JSON kind. Parsing must throw
        // `BodyFormatError` rather than return an empty list.
        QTest::newRow("xray outbounds not a list") << xray(R"({"outbounds":{"a":1}})");
        QTest::newRow("sing-box tls not an object")
            << xray(R"({"outbounds":[{"type":"vless","server":"a.example.com","server_port":1,"tls":true}]})");
        QTest::newRow("sing-box transport text")
            << xray(R"({"outbounds":[{"type":"direct","transport":"ws"}]})");
        QTest::newRow("sing-box reality list")
            << xray(R"({"outbounds":[{"type":"vless","tls":{"reality":[]}}]})");
        QTest::newRow("sing-box utls number") << xray(R"({"outbounds":[{"type":"vless","tls":{"utls":1}}]})");
        QTest::newRow("sing-box obfs text")
            << xray(R"({"outbounds":[{"type":"hysteria2","server":"a.example.com","server_port":1,"obfs":"x"}]})");
        // Places each field where it belongs, set to the number 5. For example, "public_key" ends
        // in "_key", giving "\"tls\":{\"reality\":{\"public_key\":5}}", while "path" falls through
        // to "transport".
        for (const char *field : {"server_name", "fingerprint", "public_key", "short_id", "path", "service_name"}) {
            const QString block = QLatin1String(field) == QLatin1String("server_name")   ? QStringLiteral("\"tls\":{%1}")
                                  : QLatin1String(field) == QLatin1String("fingerprint") ? QStringLiteral("\"tls\":{\"utls\":{%1}}")
                                  : QLatin1String(field).endsWith(QLatin1String("_key")) ||
                                          QLatin1String(field) == QLatin1String("short_id")
                                      ? QStringLiteral("\"tls\":{\"reality\":{%1}}")
                                      : QStringLiteral("\"transport\":{%1}");
            // The inner `arg` fills the block with "field":5, and the outer `arg` puts the block
            // into a trojan outbound that is otherwise valid.
            QTest::newRow(field) << QStringLiteral(R"({"outbounds":[{"type":"trojan","server":"a.example.com",)"
                                                   R"("server_port":1,%1}]})")
                                        .arg(block.arg(QStringLiteral("\"%1\":5").arg(QLatin1String(field))));
        }
        // `ws-opts` must be a map. A number here makes the Clash reader throw rather than drop the
        // proxy.
        QTest::newRow("clash option block") << QStringLiteral(
            "proxies:\n  - {name: a, type: vless, server: h.example.com, port: 1, uuid: u, ws-opts: 1}\n");
    }

    void wrongKindsRaise()
    {
        QFETCH(QString, body);
        // The test passes only if exactly this exception type escapes the call.
        QVERIFY_THROWS_EXCEPTION(BodyFormatError, parseSubscriptionBody(body));
    }

    void wrongKindsInsideListsAreSkipped()
    {
        // A list of Xray configurations only skips elements of other kinds.
        const QList<Server> servers =
            parseSubscriptionBody(xray(R"([{"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"a.example.com","port":1}]}}]}, "x", 3])"));
        // "x" and 3 are skipped, not thrown. Compare "xray outbounds not a list", which raises.
        QCOMPARE(servers.size(), 1);
    }

    // serverFromSource rebuilds every stored form with the same id.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("body");
        for (const char *name : {"links_plain.txt", "clash_full.yaml", "clash.json", "xray_list.json",
                                 "xray_single.json", "singbox.json"})
            QTest::newRow(name) << fixture(QString::fromLatin1(name));
        // Groups whose first member is wireguard, wg or hysteria2. `sourceText` of each group and
        // proxy must rebuild with the same id.
        QTest::newRow("wireguard first in a balancer") << QStringLiteral(
            "proxies:\n"
            "  - {name: wg, type: wireguard, server: '2001:db8::5', port: 51820, ip: 10.0.0.2, private-key: k, "
            "public-key: P}\n"
            "  - {name: wg4, type: wg, server: wg.example.com, port: 51821, private-key: k, public-key: P}\n"
            "  - {name: h2, type: hysteria2, server: h.example.com, port: 443, ports: 1000-2000, password: p}\n"
            "  - {name: ss, type: ss, server: s.example.com, port: 8388, cipher: aes-128-gcm, password: p}\n"
            "proxy-groups:\n"
            "  - {name: WG first, type: fallback, proxies: [wg, ss]}\n"
            "  - {name: WG4 first, type: url-test, proxies: [wg4, ss]}\n"
            "  - {name: Hy2 first, type: load-balance, proxies: [h2, ss]}\n");
        // "mihomo" is also the key of stored mihomo sources, as `unreadableSources` shows. A
        // configuration that merely starts with it must still rebuild as Xray.
        QTest::newRow("xray config whose first key is mihomo") << xray(
            R"({"mihomo":1,"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"a.example.com","port":1}]}}]})");
        // A stored balancer handed back as a body reads as it did from the document.
        const QList<Server> wg = parseSubscriptionBody(QStringLiteral(
            "proxies:\n"
            "  - {name: wg, type: wireguard, server: w.example.com, port: 51820, private-key: k, public-key: P}\n"
            "  - {name: ss, type: ss, server: s.example.com, port: 8388, cipher: aes-128-gcm, password: p}\n"
            "proxy-groups:\n  - {name: g, type: fallback, proxies: [wg, ss]}\n"));
        // The group comes first in the result, as `balancerOfWireguardKeepsDocumentValues` checks,
        // so this feeds the stored group text back in as a whole body.
        QTest::newRow("stored balancer as a body") << wg.front().sourceText();
    }

    void roundTrip()
    {
        QFETCH(QString, body);
        const QList<Server> servers = parseSubscriptionBody(body);
        // Guards against passing vacuously: an empty result would skip every check in the loop.
        QVERIFY(!servers.isEmpty());
        for (const Server &s : servers) {
            const std::optional<Server> again = serverFromSource(s.sourceText());
            QVERIFY2(again, qPrintable(s.sourceText()));
            QCOMPARE(again->id(), s.id());
            QCOMPARE(again->security(), s.security());
            QCOMPARE(js(again->outbound()), js(s.outbound()));
            // Servers read from Xray configurations keep a `config` after rebuilding, and the
            // others stay without one.
            QCOMPARE(again->config().has_value(), s.config().has_value());
        }
    }

    void balancerOfWireguardKeepsDocumentValues()
    {
        const QList<Server> servers = parseSubscriptionBody(QStringLiteral(
            "proxies:\n"
            "  - {name: wg, type: wireguard, server: '2001:db8::5', port: 51820, ip: 10.0.0.2, private-key: k, "
            "public-key: P}\n"
            "  - {name: ss, type: ss, server: s.example.com, port: 8388, cipher: aes-128-gcm, password: p}\n"
            "proxy-groups:\n  - {name: WG first, type: fallback, proxies: [wg, ss]}\n"));
        // Two proxies plus one group gives three servers, with the group first.
        QCOMPARE(servers.size(), 3);
        const Server &balancer = servers[0];
        // The group's host and port come from its first member, the wireguard proxy, and its
        // network reads "udp".
        QCOMPARE(balancer.host(), QStringLiteral("2001:db8::5"));
        QCOMPARE(balancer.port(), 51820);
        QCOMPARE(balancer.network(), QStringLiteral("udp"));
        const std::optional<Server> again = serverFromSource(balancer.sourceText());
        QVERIFY(again);
        QCOMPARE(again->id(), balancer.id());
        QCOMPARE(again->host(), balancer.host());
        // The rebuilt server keeps the group name and stays a balancer.
        QCOMPARE(again->rawName(), QStringLiteral("WG first"));
        QVERIFY(again->isBalancer());
    }

    void plainConfigsKeepTheirDerivation()
    {
        // A whole configuration of the user's own with a wireguard outbound is not a group balancer.
        const QString text = xray(
            R"({"outbounds":[{"protocol":"wireguard","settings":{"address":["10.0.0.2/32"],"peers":[{"endpoint":"w.example.com:51820"}]}}]})");
        const QList<Server> servers = parseSubscriptionBody(text);
        QCOMPARE(servers.size(), 1);
        // Unlike the group at 312, a user's own configuration reports "tcp" and port 0 rather than
        // values taken from the wireguard peer.
        QCOMPARE(servers[0].network(), QStringLiteral("tcp"));
        QCOMPARE(servers[0].port(), 0);
        // For such a configuration the whole body is the stored source, and it rebuilds to the
        // same id.
        const std::optional<Server> again = serverFromSource(text);
        QVERIFY(again);
        QCOMPARE(again->id(), servers[0].id());
    }

    void unreadableSources_data()
    {
        QTest::addColumn<QString>("source");
        // Each row must give an empty optional from `serverFromSource`, with no exception.
        QTest::newRow("mihomo not a map") << QStringLiteral("{\"mihomo\": 1}");
        QTest::newRow("mihomo without server") << QStringLiteral("{\"mihomo\": {\"type\": \"tuic\"}}");
        // A top-level array is rejected as a source even though `parseSubscriptionBody` accepts
        // lists of configurations.
        QTest::newRow("json array") << QStringLiteral("[{\"outbounds\": []}]");
        QTest::newRow("broken json") << QStringLiteral("{\"outbounds\": [");
        QTest::newRow("outbounds of wrong kind") << QStringLiteral("{\"outbounds\": 5}");
        QTest::newRow("not a link") << QStringLiteral("hello");
        QTest::newRow("empty") << QString();
    }

    void unreadableSources()
    {
        QFETCH(QString, source);
        QVERIFY(!serverFromSource(source));
    }
};

// Runs with a core application only, since no test needs widgets or a display.
QTEST_GUILESS_MAIN(TestSubscriptionBody)
#include "tst_subscription_body.moc"
