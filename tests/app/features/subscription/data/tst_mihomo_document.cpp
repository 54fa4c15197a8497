/*
 * Qt tests for the Mihomo subscription reader. They check which texts Mihomo::parse accepts as a
 * document. They check that Mihomo::proxy turns one proxy map into the same Server that parseLink
 * builds from the matching share link, or into a Mihomo-handled server for types Xray does not
 * dial. A parsed Document's accessors (servers, providerUrls, routingHeader, proxyMaps) either
 * raise BodyFormatError on wrong kinds or skip bad entries. Proxy groups become balancer servers
 * listed before the proxies, and rules become a routing link. The helpers in the anonymous
 * namespace load inline YAML and fixture files and flatten results for comparison.
 */
#include "core/yaml/yaml_reader.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/domain/sub_routing.h"
#include "test_json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using namespace kiv;
using kiv::test::js;

namespace {

// Turns inline YAML into a YamlValue for Mihomo::proxy. A text that does not load aborts the whole
// run with qFatal instead of failing one row, because every caller passes fixed test text.
YamlValue yaml(const QString &text)
{
    // toStdString encodes as UTF-8, so names such as the flag emoji in the vmess row reach the
    // loader intact.
    YamlLoadResult r = loadYaml(text.toStdString());
    if (!r.root)
        qFatal("fixture does not load: %s", qPrintable(r.error));
    return *r.root;
}

// Reads a fixture under the KIV_FIXTURES/subscription/ directory and decodes it as UTF-8. A
// missing file aborts the run, so a later count mismatch can never come from an absent fixture.
QString fixture(const char *name)
{
    QFile f(QStringLiteral(KIV_FIXTURES "/subscription/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return QString::fromUtf8(f.readAll());
}

// Folds an unrecognised text into an empty list, so a test expecting servers fails on its count.
// Exceptions from servers() are not caught here, which is why wrongKindsRaise calls servers() on
// the Document itself.
QList<Server> serversOf(const QString &text)
{
    std::optional<Mihomo::Document> doc = Mihomo::parse(text);
    if (!doc)
        return {};
    return doc->servers();
}

// Collects Server::id in list order, so a comparison also checks the order of servers.
QStringList ids(const QList<Server> &servers)
{
    QStringList out;
    for (const Server &s : servers)
        out << s.id();
    return out;
}

} // namespace

// Tests are grouped per feature; each *_data slot feeds rows to the slot of the same name without
// the suffix.
class TestMihomoDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows show that only top-level keys count: proxies, proxy-groups or proxy-providers, with
    // blanks allowed before the colon. An indented proxies key is ignored, and JSON is accepted
    // unless it also has outbounds. Broken YAML, a list root and a share link whose fragment
    // merely contains "proxies:" are rejected.
    void recognition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("proxies first") << "proxies:\n  - {name: a, type: ss}\n" << true;
        QTest::newRow("proxies after other keys") << "port: 7890\nmode: rule\nproxies: []\n" << true;
        QTest::newRow("blank before colon") << "proxy-groups   :\n  - {name: g}\n" << true;
        QTest::newRow("providers only") << "proxy-providers:\n  a: {url: https://x.example.com}\n" << true;
        QTest::newRow("indented key") << "root:\n  proxies: []\n" << false;
        QTest::newRow("json with proxies") << "{\"proxies\" : []}" << true;
        QTest::newRow("json with proxies and outbounds") << "{\"proxies\": [], \"outbounds\": []}" << false;
        QTest::newRow("root is a list") << "proxies:\n- a\n---\n" << true;
        QTest::newRow("root not a map") << "- proxies: 1\nproxies:" << false;
        QTest::newRow("broken yaml") << "proxies: [a, b\n" << false;
        QTest::newRow("link list") << "vless://u@h.example.com:443#proxies: x" << false;
    }

    // Only checks whether parse returned a Document; the contents are tested elsewhere.
    void recognition()
    {
        QFETCH(QString, text);
        QFETCH(bool, recognised);
        QCOMPARE(Mihomo::parse(text).has_value(), recognised);
    }

    // Each Xray-dialled proxy becomes exactly the server of its share link.
    void proxyAsShareLink_data()
    {
        // Each row pairs a Mihomo proxy map with the share link that must produce the identical
        // server.
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("link");
        QTest::newRow("vless reality")
            << "{name: A B, type: vless, server: h.example.com, port: 443, uuid: U, network: tcp, flow: "
               "xtls-rprx-vision, servername: sni.example.com, client-fingerprint: chrome, fingerprint: 'AA:BB', "
               "reality-opts: {public-key: K, short-id: S}}"
            << "vless://U@h.example.com:443?security=reality&sni=sni.example.com&fp=chrome&pbk=K&sid=S&type=tcp&flow="
               "xtls-rprx-vision#A%20B";
        // The certificate fingerprint loses its colons and is lowercased: 'AA:BB:cc' becomes
        // pcs=aabbcc. The alpn list is joined with a comma before percent-encoding.
        QTest::newRow("vless tls pins the certificate hash")
            << "{name: A, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, fingerprint: 'AA:BB:cc', "
               "alpn: [h2, http/1.1]}"
            << "vless://U@h.example.com:443?security=tls&alpn=h2%2Chttp%2F1.1&pcs=aabbcc&type=tcp#A";
        // max-early-data is appended to the ws path as a query: /ws with 2048 becomes /ws?ed=2048,
        // and the HOST header gives host regardless of its case.
        QTest::newRow("vless ws early data")
            << "{name: W, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, network: ws, ws-opts: "
               "{path: /ws, max-early-data: 2048, headers: {HOST: cdn.example.com}}}"
            << "vless://U@h.example.com:443?security=tls&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.com#W";
        // A path that already carries ed=1024 is kept as it stands and max-early-data 2048 is
        // ignored. With no tls key, security is none.
        QTest::newRow("ws path with ed kept")
            << "{name: W, type: vless, server: h.example.com, port: 443, uuid: U, network: ws, ws-opts: {path: "
               "'/ws?ed=1024', max-early-data: 2048}}"
            << "vless://U@h.example.com:443?security=none&type=ws&path=%2Fws%3Fed%3D1024#W";
        // v2ray-http-upgrade switches the type to httpupgrade, and the early data joins the
        // existing query with &: '/u?x=1' plus 10 gives /u?x=1&ed=10.
        QTest::newRow("httpupgrade")
            << "{name: W, type: vless, server: h.example.com, port: 80, uuid: U, network: ws, ws-opts: {path: '/u?x=1', "
               "max-early-data: 10, v2ray-http-upgrade: true}}"
            << "vless://U@h.example.com:80?security=none&type=httpupgrade&path=%2Fu%3Fx%3D1%26ed%3D10#W";
        QTest::newRow("grpc") << "{name: G, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, network: "
                                 "grpc, grpc-opts: {grpc-service-name: gun}}"
                              << "vless://U@h.example.com:443?security=tls&type=grpc&serviceName=gun#G";
        // h2 is written as xhttp with the path defaulting to "/" and the host list joined by a
        // comma.
        QTest::newRow("h2 as xhttp") << "{name: H, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, "
                                        "network: h2, h2-opts: {host: [a.example.com, b.example.com]}}"
                                     << "vless://U@h.example.com:443?security=tls&type=xhttp&path=%2F&host=a.example.com%"
                                        "2Cb.example.com#H";
        // The http network becomes tcp with headerType=http; the path list and host list are
        // joined by commas.
        QTest::newRow("http header")
            << "{name: T, type: vless, server: h.example.com, port: 80, uuid: U, network: http, http-opts: {path: [/a, "
               "/b], headers: {Host: [x.example.com]}}}"
            << "vless://U@h.example.com:80?security=none&type=tcp&headerType=http&path=%2Fa%2C%2Fb&host=x.example.com#T";
        // xhttp options without a link parameter of their own go into the extra JSON under
        // camelCase names, here noGRPCHeader and xPaddingBytes.
        QTest::newRow("xhttp extra")
            << "{name: X, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, network: xhttp, "
               "xhttp-opts: {path: /x, mode: packet-up, no-grpc-header: true, x-padding-bytes: 100-1000}}"
            << "vless://U@h.example.com:443?security=tls&type=xhttp&path=%2Fx&mode=packet-up&extra=%7B%22noGRPCHeader%22%"
               "3Atrue%2C%22xPaddingBytes%22%3A%22100-1000%22%7D#X";
        // Trojan gets security=tls unless tls: false is given, as the next row shows. The space in
        // the password is percent-encoded in the userinfo.
        QTest::newRow("trojan is tls by default")
            << "{name: T, type: trojan, server: h.example.com, port: 443, password: 'a b'}"
            << "trojan://a%20b@h.example.com:443?security=tls&type=tcp#T";
        QTest::newRow("trojan tls false")
            << "{name: T, type: trojan, server: h.example.com, port: 443, password: p, tls: false}"
            << "trojan://p@h.example.com:443?security=none&type=tcp#T";
        // An IPv6 server is bracketed in the authority, and cipher and password are joined with a
        // colon into one encoded userinfo.
        QTest::newRow("ss ipv6") << "{name: S, type: ss, server: '2001:db8::1', port: 8388, cipher: aes-128-gcm, "
                                    "password: 'p:w'}"
                                 << "ss://aes-128-gcm%3Ap%3Aw@[2001:db8::1]:8388#S";
        // The hop ranges separated by / become mport separated by commas, and the pin follows the
        // same rule as pcs: 'AB:cd' gives abcd.
        QTest::newRow("hysteria2 port hopping")
            << "{name: H, type: hysteria2, server: h.example.com, port: 443, ports: 20000-30000/40000-41000, auth: "
               "secret, servername: s.example.com, obfs: salamander, obfs-password: o, up: 100, fingerprint: 'AB:cd'}"
            << "hysteria2://secret@h.example.com:443?sni=s.example.com&obfs=salamander&obfs-password=o&mport=20000-30000%"
               "2C40000-41000&up=100&pinSHA256=abcd#H";
        // With a peer list, the first peer's server, port, public key and reserved bytes replace
        // the top-level server and port of 1. ip and ipv6 are joined into address.
        QTest::newRow("wireguard peer")
            << "{name: W, type: wireguard, server: h.example.com, port: 1, ip: 10.0.0.2, ipv6: 'fd::2', private-key: "
               "'a+b=', peers: [{server: '2001:db8::9', port: 51820, public-key: P, reserved: [1, 2, 3], "
               "allowed-ips: [0.0.0.0/0]}], mtu: 1280, persistent-keepalive: 25}"
            << "wireguard://a%2Bb%3D@[2001:db8::9]:51820?publickey=P&address=10.0.0.2%2Cfd%3A%3A2&reserved=1%2C2%2C3&mtu="
               "1280&allowedips=0.0.0.0%2F0&keepalive=25#W";
        // Without peers, the top-level server, port and public-key are used, and a reserved value
        // given as text passes through unchanged.
        QTest::newRow("wg without peers")
            << "{name: W, type: wg, server: h.example.com, port: 51820, private-key: k, public-key: P, reserved: "
               "AAAA}"
            << "wireguard://k@h.example.com:51820?publickey=P&reserved=AAAA#W";
        QTest::newRow("socks with user")
            << "{name: S, type: socks5, server: h.example.com, port: 1080, username: u, password: p}"
            << "socks://u%3Ap@h.example.com:1080#S";
        // tls: true gives the https scheme. A username without a password still writes the colon,
        // as in u:@.
        QTest::newRow("https proxy") << "{name: P, type: http, server: h.example.com, port: 8443, tls: true, sni: "
                                        "s.example.com, username: u}"
                                     << "https://u:@h.example.com:8443?sni=s.example.com#P";
        // A vmess proxy becomes the base64 JSON form, where empty fields such as host, alpn and fp
        // are still present and type defaults to none.
        QTest::newRow("vmess") << "{name: \"🇫🇷 Paris\", type: vmess, server: h.example.com, port: 443, uuid: U, "
                                  "alterId: 0, cipher: auto, tls: true, servername: s.example.com, network: ws, "
                                  "ws-opts: {path: /v}}"
                               << QStringLiteral("vmess://") +
                                      QString::fromLatin1(
                                          QByteArray(R"({"v":"2","ps":"🇫🇷 Paris","add":"h.example.com","port":"443",)"
                                                     R"("id":"U","aid":"0","scy":"auto","net":"ws","type":"none",)"
                                                     R"("host":"","path":"/v","tls":"tls","sni":"s.example.com",)"
                                                     R"("alpn":"","fp":""})")
                                              .toBase64());
    }

    // The expected server comes from parseLink, so both readers must agree on id, outbound, name
    // and security. sourceText must equal the link text byte for byte, which fixes the parameter
    // order of the generated link.
    void proxyAsShareLink()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, link);
        const std::optional<Server> expected = parseLink(link);
        QVERIFY2(expected, qPrintable(link));
        const std::optional<Server> got = Mihomo::proxy(yaml(proxy));
        QVERIFY(got);
        QCOMPARE(got->id(), expected->id());
        QCOMPARE(js(got->outbound()), js(expected->outbound()));
        QCOMPARE(got->rawName(), expected->rawName());
        QCOMPARE(got->security(), expected->security());
        QCOMPARE(got->sourceText(), link);
    }

    // Each row makes Mihomo::proxy return no server. That happens on a missing, empty or
    // non-scalar server, a missing, non-numeric, fractional or above-65535 port, an unknown or
    // missing type, a non-map value, or a scalar field of the wrong kind. By contrast, an options
    // block of the wrong kind raises in wrongKindsRaise.
    void proxyWithoutServer_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("no server") << "{name: A, type: vless, port: 443, uuid: U}";
        QTest::newRow("empty server") << "{name: A, type: trojan, server: '', port: 443, password: p}";
        QTest::newRow("no port") << "{name: A, type: trojan, server: h.example.com, password: p}";
        QTest::newRow("port not a number") << "{name: A, type: trojan, server: h.example.com, port: abc, password: p}";
        QTest::newRow("unknown type") << "{name: A, type: madeup, server: h.example.com, port: 1}";
        QTest::newRow("no type") << "{name: A, server: h.example.com, port: 1}";
        QTest::newRow("not a map") << "[1, 2]";
        QTest::newRow("server as a list") << "{name: A, type: vless, server: [1.2.3.4], port: 443, uuid: U}";
        QTest::newRow("server as a map") << "{name: A, type: trojan, server: {h: 1}, port: 443, password: p}";
        QTest::newRow("port as a map") << "{name: A, type: vless, server: h.example.com, port: {a: 1}, uuid: U}";
        QTest::newRow("uuid as a list") << "{name: A, type: vless, server: h.example.com, port: 443, uuid: [x]}";
        QTest::newRow("vmess cipher as a list")
            << "{name: A, type: vmess, server: h.example.com, port: 443, uuid: U, cipher: [auto]}";
        QTest::newRow("ws path as a map") << "{name: A, type: vless, server: h.example.com, port: 443, uuid: U, "
                                             "network: ws, ws-opts: {path: {p: 1}}}";
        QTest::newRow("port above 65535") << "{name: A, type: trojan, server: h.example.com, port: 99999, password: p}";
        QTest::newRow("port not whole") << "{name: A, type: vless, server: h.example.com, port: 443.5, uuid: U}";
        // The same server and port rules apply to types handled by Mihomo, not only to those
        // dialled by Xray.
        QTest::newRow("core proxy, server as a list") << "{name: A, type: tuic, server: [h.example.com], port: 443}";
        QTest::newRow("core proxy, port above 65535") << "{name: A, type: tuic, server: h.example.com, port: 70000}";
        QTest::newRow("core proxy, port not whole") << "{name: A, type: anytls, server: h.example.com, port: 1.5}";
    }

    void proxyWithoutServer()
    {
        QFETCH(QString, proxy);
        QVERIFY(!Mihomo::proxy(yaml(proxy)));
    }

    // Unreadable proxies are dropped one by one without raising and without losing their
    // neighbours.
    void unreadableProxyLeavesTheRest()
    {
        const QString doc = QStringLiteral("proxies:\n"
                                           "  - {name: Bad1, type: vless, server: [1.2.3.4], port: 443, uuid: U}\n"
                                           "  - {name: Bad2, type: vless, server: h.example.com, port: 99999, uuid: U}\n"
                                           "  - {name: Good, type: vless, server: h.example.com, port: 443, uuid: U}\n"
                                           "  - {name: Bad3, type: tuic, server: h.example.com, port: {a: 1}}\n"
                                           "  - {name: Note, type: trojan, server: 0.0.0.0, port: 1, password: p}\n");
        const QList<Server> servers = serversOf(doc);
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers.at(0).name(), QStringLiteral("Good"));
        // A provider's message row keeps its port of 1.
        QVERIFY(servers.at(1).isPlaceholder());
        QCOMPARE(servers.at(1).port(), 1);
    }

    // The settings key names the transport block to inspect; host is the expected JSON text there.
    void hostListTakesFirstName_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<QString>("host");
        QTest::newRow("h2 host list")
            << "{name: H, type: vless, server: h.example.com, port: 443, uuid: U, tls: true, network: h2, "
               "h2-opts: {host: [a.example.com, b.example.com]}}"
            << "xhttpSettings" << "\"a.example.com\"";
        // List entries are trimmed: ' a.example.com' gives a.example.com.
        QTest::newRow("ws header host list")
            << "{name: W, type: trojan, server: h.example.com, port: 443, password: p, network: ws, "
               "ws-opts: {headers: {Host: [' a.example.com', b.example.com]}}}"
            << "wsSettings" << "\"a.example.com\"";
        // A raw tcp HTTP header takes the whole host list, unlike the single host of xhttp and ws.
        QTest::newRow("tcp header keeps the list")
            << "{name: T, type: vless, server: h.example.com, port: 80, uuid: U, tls: true, network: http, "
               "http-opts: {headers: {Host: [a.example.com, b.example.com]}}}"
            << "tcpSettings" << "[\"a.example.com\",\"b.example.com\"]";
    }
    // For tcpSettings the host is read from the request headers; for the other transports it is
    // read from the host field.
    void hostListTakesFirstName()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, settingsKey);
        QFETCH(QString, host);
        const std::optional<Server> got = Mihomo::proxy(yaml(proxy));
        QVERIFY(got);
        const Json stream = got->outbound()["streamSettings"];
        const Json &transport = stream[settingsKey.toStdString()];
        QCOMPARE(js(settingsKey == QLatin1String("tcpSettings") ? transport["header"]["request"]["headers"]["Host"]
                                                                 : transport["host"]),
                 host);
        // Without "sni" the TLS server name is one name, never the joined list.
        QCOMPARE(js(stream["tlsSettings"]["serverName"]), QStringLiteral("\"a.example.com\""));
    }

    // Types Xray does not dial are kept as Mihomo-handled servers with a protocol name. hysteria
    // becomes hysteria1. ss with any plugin key, even a null one, still goes to Mihomo as
    // shadowsocks. A wireguard proxy with amnezia-wg-option becomes amneziawg.
    void mihomoCoreProxies_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("protocol");
        for (const char *type : {"tuic", "anytls", "ssh", "snell", "mieru", "ssr", "trusttunnel", "sudoku", "masque"})
            QTest::newRow(type) << QStringLiteral("{name: C, type: %1, server: c.example.com, port: 443}")
                                       .arg(QLatin1String(type))
                                << QString::fromLatin1(type);
        QTest::newRow("hysteria") << "{name: C, type: hysteria, server: c.example.com, port: 443}" << "hysteria1";
        QTest::newRow("ss with plugin") << "{name: C, type: ss, server: c.example.com, port: 443, plugin: obfs}"
                                        << "shadowsocks";
        QTest::newRow("ss with null plugin") << "{name: C, type: ss, server: c.example.com, port: 443, plugin: ~}"
                                             << "shadowsocks";
        QTest::newRow("amnezia wireguard")
            << "{name: C, type: wireguard, server: c.example.com, port: 443, amnezia-wg-option: {jc: 4}}"
            << "amneziawg";
    }

    // Such servers keep a JSON source text that starts with the "mihomo" key, while the host is
    // still read from the proxy's server.
    void mihomoCoreProxies()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, protocol);
        const std::optional<Server> s = Mihomo::proxy(yaml(proxy));
        QVERIFY(s);
        QVERIFY(s->viaMihomo());
        QCOMPARE(s->protocol(), protocol);
        QVERIFY(s->sourceText().startsWith(QLatin1String("{\"mihomo\":")));
        QCOMPARE(s->host(), QStringLiteral("c.example.com"));
    }

    // Without a plugin key, ss stays an Xray server; compare the plugin rows in mihomoCoreProxies.
    void plainSsIsXray()
    {
        const std::optional<Server> s =
            Mihomo::proxy(yaml(QStringLiteral("{name: C, type: ss, server: c.example.com, port: 443, cipher: aes-128-gcm, password: p}")));
        QVERIFY(s);
        QVERIFY(!s->viaMihomo());
        QCOMPARE(s->protocol(), QStringLiteral("shadowsocks"));
    }

    // Each document is recognised, but servers() raises BodyFormatError on a whole block of the
    // wrong kind, even one the proxy type does not use, such as grpc-opts on trojan. It also
    // raises on number or boolean keys in a Mihomo-handled proxy map, even nested ones.
    void wrongKindsRaise_data()
    {
        QTest::addColumn<QString>("doc");
        QTest::newRow("ws-opts not a map")
            << "proxies:\n  - {name: a, type: vless, server: h.example.com, port: 1, uuid: u, ws-opts: [1]}\n";
        QTest::newRow("reality-opts text")
            << "proxies:\n  - {name: a, type: vless, server: h.example.com, port: 1, uuid: u, reality-opts: yes}\n";
        QTest::newRow("unused block of wrong kind")
            << "proxies:\n  - {name: a, type: trojan, server: h.example.com, port: 1, password: p, grpc-opts: 5}\n";
        QTest::newRow("peers not a list")
            << "proxies:\n  - {name: a, type: wireguard, server: h.example.com, port: 1, peers: {a: 1}}\n";
        QTest::newRow("peer not a map")
            << "proxies:\n  - {name: a, type: wireguard, server: h.example.com, port: 1, peers: [text]}\n";
        QTest::newRow("proxies not a list") << "proxies: {a: 1}\n";
        QTest::newRow("groups not a list") << "proxies: []\nproxy-groups: text\n";
        QTest::newRow("group proxies not a list")
            << "proxies: []\nproxy-groups:\n  - {name: g, type: url-test, proxies: a}\n";
        QTest::newRow("mihomo-core map with a number key")
            << "proxies:\n  - {name: a, type: tuic, server: h.example.com, port: 1, 7: x}\n";
        QTest::newRow("mihomo-core nested number key")
            << "proxies:\n  - {name: a, type: ssh, server: h.example.com, port: 1, opts: {true: x}}\n";
    }

    // parse must succeed first: these errors appear only when servers() reads the sections.
    void wrongKindsRaise()
    {
        QFETCH(QString, doc);
        std::optional<Mihomo::Document> d = Mihomo::parse(doc);
        QVERIFY(d);
        QVERIFY_THROWS_EXCEPTION(BodyFormatError, d->servers());
    }

    // Each accessor checks its own section: providerUrls raises on a list of providers,
    // routingHeader on rules given as text, and proxyMaps on proxies given as a number.
    void otherPropertiesRaise()
    {
        // The arrow is applied to parse's result directly, so this line also relies on
        // proxy-providers alone being recognised.
        QVERIFY_THROWS_EXCEPTION(BodyFormatError, Mihomo::parse(QStringLiteral("proxy-providers: [a]\n"))->providerUrls());
        QVERIFY_THROWS_EXCEPTION(BodyFormatError,
                                 Mihomo::parse(QStringLiteral("proxies: []\nrules: DOMAIN,a,DIRECT\n"))->routingHeader());
        QVERIFY_THROWS_EXCEPTION(BodyFormatError, Mihomo::parse(QStringLiteral("proxies: 5\n"))->proxyMaps());
        // Kinds that are only skipped.
        const std::optional<Mihomo::Document> d = Mihomo::parse(
            QStringLiteral("proxies: [1, text, {name: a, type: madeup}]\nproxy-groups: [1, {name: g, type: select, "
                           "proxies: 5}]\nproxy-providers: {a: 1, b: {url: https://p.example.com}}\n"));
        QVERIFY(d);
        // Non-map proxies, unknown types, non-map groups and a select group whose proxies is a
        // number are skipped here without raising. A url-test group with proxies as text does
        // raise in wrongKindsRaise.
        QCOMPARE(d->servers().size(), 0);
        // The provider a: 1 is not a map and gives no URL; only b's url is returned.
        QCOMPARE(d->providerUrls(), QStringList{QStringLiteral("https://p.example.com")});
    }

    // Server ids must match the expected fixture line by line. The four groups come first, at
    // indexes 0 to 3, and the proxies follow, which is why Frankfurt sits at index 4 and Amsterdam
    // at index 5.
    void fullDocument()
    {
        const std::optional<Mihomo::Document> doc = Mihomo::parse(fixture("clash_full.yaml"));
        QVERIFY(doc);
        const QList<Server> servers = doc->servers();
        QCOMPARE(ids(servers), fixture("clash_full.expected").split(QLatin1Char('\n'), Qt::SkipEmptyParts));

        // Merge keys and anchors reached the proxies.
        const Server &frankfurt = servers[4];
        QCOMPARE(frankfurt.rawName(), QStringLiteral("🇩🇪 Frankfurt"));
        QCOMPARE(frankfurt.security(), QStringLiteral("reality"));
        const Json reality = frankfurt.outbound()["streamSettings"]["realitySettings"];
        QCOMPARE(js(reality["publicKey"]), QStringLiteral("\"pUbK3y\""));
        const Server &amsterdam = servers[5];
        QCOMPARE(amsterdam.network(), QStringLiteral("ws"));
        QCOMPARE(amsterdam.security(), QStringLiteral("tls"));
        QCOMPARE(js(amsterdam.outbound()["streamSettings"]["wsSettings"]),
                 QStringLiteral(R"({"path":"/ws?ed=2048","host":"cdn.example.com"})"));

        // Balancers: members, strategy, probe and interval.
        const Json autoCfg = *servers[0].config();
        QCOMPARE(servers[0].rawName(), QStringLiteral("Auto"));
        QCOMPARE(servers[0].balancerOutbounds(), (QStringList{QStringLiteral("proxy-0"), QStringLiteral("proxy-1")}));
        QCOMPARE(js(autoCfg["routing"]),
                 QStringLiteral(R"({"domainStrategy":"AsIs","balancers":[{"tag":"auto","selector":["proxy-"],)"
                                R"("strategy":{"type":"leastPing"}}],"rules":[{"type":"field","network":"tcp,udp",)"
                                R"("balancerTag":"auto"}]})"));
        QCOMPARE(js(autoCfg["observatory"]),
                 QStringLiteral(R"({"subjectSelector":["proxy-"],"probeURL":"https://probe.example.com/generate_204",)"
                                R"("probeInterval":"30s","enableConcurrency":true})"));
        QCOMPARE(js(autoCfg["outbounds"][0]["tag"]), QStringLiteral("\"proxy-0\""));
        QCOMPARE(js(autoCfg["outbounds"][2]), QStringLiteral(R"({"tag":"direct","protocol":"freedom"})"));
        QCOMPARE(js(autoCfg["outbounds"][3]), QStringLiteral(R"({"tag":"block","protocol":"blackhole"})"));
        // The tag is written last in each member's outbound.
        QVERIFY(QString::fromStdString(autoCfg["outbounds"][0].dump()).endsWith(QLatin1String(",\"tag\":\"proxy-0\"}")));
        // The balancer's own outbound equals its first member's, Frankfurt here, and its source
        // text is the dumped config.
        QCOMPARE(js(servers[0].outbound()), js(frankfurt.outbound()));
        QCOMPARE(servers[0].sourceText(), QString::fromStdString(autoCfg.dump()));

        QCOMPARE(servers[1].rawName(), QStringLiteral("Fallback"));
        // This group's interval resolves to 3600s, and with no probe URL in the group the default
        // gstatic URL is used.
        QCOMPARE(js((*servers[1].config())["observatory"]["probeInterval"]), QStringLiteral("\"3600s\""));
        QCOMPARE(js((*servers[1].config())["observatory"]["probeURL"]),
                 QStringLiteral("\"https://www.gstatic.com/generate_204\""));
        // The later "Trojan London" replaced the earlier one at its place.
        QCOMPARE(servers[1].host(), QStringLiteral("gb2.example.com"));

        QCOMPARE(servers[2].rawName(), QStringLiteral("Balance"));
        QCOMPARE(servers[2].balancerOutbounds().size(), 3);
        // Balance has three members, strategy roundRobin and an interval of 300s.
        QCOMPARE(js((*servers[2].config())["routing"]["balancers"][0]["strategy"]),
                 QStringLiteral(R"({"type":"roundRobin"})"));
        QCOMPARE(js((*servers[2].config())["observatory"]["probeInterval"]), QStringLiteral("\"300s\""));

        // include-all with a filter, ignoring case.
        QCOMPARE(servers[3].rawName(), QStringLiteral("All Europe"));
        // The filter matches names without regard to case, leaving two of the proxies.
        QCOMPARE(servers[3].balancerOutbounds().size(), 2);
    }

    // Provider URLs come back in document order, and http URLs are accepted next to https.
    void fullDocumentProviders()
    {
        const std::optional<Mihomo::Document> doc = Mihomo::parse(fixture("clash_full.yaml"));
        QVERIFY(doc);
        QCOMPARE(doc->providerUrls(), (QStringList{QStringLiteral("https://provider.example.com/one.yaml"),
                                                   QStringLiteral("http://provider.example.com/three.yaml")}));
    }

    void fullDocumentRouting()
    {
        const std::optional<Mihomo::Document> doc = Mihomo::parse(fixture("clash_full.yaml"));
        QVERIFY(doc);
        const std::optional<QString> link = doc->routingHeader();
        QVERIFY(link);
        QVERIFY(link->startsWith(QLatin1String("happ://routing/onadd/")));
        const QString payload = link->mid(QStringLiteral("happ://routing/onadd/").size());
        // No '/' or '+' may appear, since the URL-safe alphabet replaces them; this also keeps
        // section('/', -1) in routingRules pointing at the payload.
        QVERIFY(!payload.contains(QLatin1Char('/')) && !payload.contains(QLatin1Char('+')));
        const QByteArray json = QByteArray::fromBase64(payload.toLatin1(), QByteArray::Base64UrlEncoding);
        QCOMPARE(QString::fromUtf8(json),
                 QStringLiteral(R"({"Name":"Mihomo","GlobalProxy":"true","DirectSites":["domain:example.ru"],)"
                                R"("DirectIp":["geoip:ru","10.0.0.0/8"],"ProxySites":["regexp:^video\\..*"],)"
                                R"("ProxyIp":["fd00::/8"],"BlockSites":["full:ads.example.com","keyword:tracker",)"
                                R"("geosite:category-ads"],"BlockIp":[],"DomainStrategy":"IPIfNonMatch"})"));
        // The reader of routing links takes it whole.
        const std::optional<SubRouting> routing = SubRouting::parseHeader(*link);
        QVERIFY(routing);
        QCOMPARE(routing->directIp.size(), 2);
    }

    // An empty json column means routingHeader gives no link. A lone MATCH,DIRECT says nothing,
    // while a direct suffix rule with a final DIRECT gives GlobalProxy false. Among several FINAL
    // rules the later one decides. Two-field rules, RULE-SET and non-text entries give nothing,
    // and geosite names are lowercased.
    void routingRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("json");
        QTest::newRow("only match") << "[MATCH,DIRECT]" << QString();
        QTest::newRow("suffix with match direct")
            << "['DOMAIN-SUFFIX, d.example.com, DIRECT', 'MATCH,DIRECT']"
            << R"({"Name":"Mihomo","GlobalProxy":"false","DirectSites":["domain:d.example.com"],"DirectIp":[],)"
               R"("ProxySites":[],"ProxyIp":[],"BlockSites":[],"BlockIp":[],"DomainStrategy":"IPIfNonMatch"})";
        QTest::newRow("later final wins")
            << "['FINAL,DIRECT', 'GEOSITE,YouTube,Proxy', 'FINAL']"
            << R"({"Name":"Mihomo","GlobalProxy":"true","DirectSites":[],"DirectIp":[],"ProxySites":)"
               R"(["geosite:youtube"],"ProxyIp":[],"BlockSites":[],"BlockIp":[],"DomainStrategy":"IPIfNonMatch"})";
        QTest::newRow("short and unknown rules") << "['DOMAIN,a.example.com', 'RULE-SET,x,DIRECT', 5]" << QString();
        QTest::newRow("empty list") << "[]" << QString();
    }

    // The payload is the text after the last '/', decoded as URL-safe base64 and compared as
    // UTF-8.
    void routingRules()
    {
        QFETCH(QString, rules);
        QFETCH(QString, json);
        const std::optional<Mihomo::Document> doc = Mihomo::parse(QStringLiteral("proxies: []\nrules: ") + rules);
        QVERIFY(doc);
        const std::optional<QString> link = doc->routingHeader();
        if (json.isEmpty()) {
            QVERIFY(!link);
            return;
        }
        QVERIFY(link);
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(link->section(QLatin1Char('/'), -1).toLatin1(),
                                                          QByteArray::Base64UrlEncoding)),
                 json);
    }

    // The interval becomes probeInterval in seconds. Absent gives 300s. Values are clamped to 30
    // through 3600, so 5 gives 30s and 7200 gives 3600s. A quoted number is read as a number, and
    // text like 5m falls back to 300s.
    void groupIntervals_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("probe");
        QTest::newRow("absent") << "" << "300s";
        QTest::newRow("below range") << "interval: 5," << "30s";
        QTest::newRow("above range") << "interval: 7200," << "3600s";
        QTest::newRow("text number") << "interval: '600'," << "600s";
        QTest::newRow("not a number") << "interval: 5m," << "300s";
    }

    // The fallback group over a and b yields three servers, with the balancer first.
    void groupIntervals()
    {
        QFETCH(QString, interval);
        QFETCH(QString, probe);
        const QString doc = QStringLiteral("proxies:\n"
                                           "  - {name: a, type: trojan, server: a.example.com, port: 443, password: p}\n"
                                           "  - {name: b, type: trojan, server: b.example.com, port: 443, password: p}\n"
                                           "proxy-groups:\n  - {name: g, type: fallback, %1 proxies: [a, b]}\n")
                                .arg(interval);
        const QList<Server> servers = serversOf(doc);
        QCOMPARE(servers.size(), 3);
        QCOMPARE(QString::fromStdString((*servers[0].config())["observatory"]["probeInterval"].get<std::string>()),
                 probe);
    }

    // The group has the listed options, and members is the expected balancer size. The filter is
    // matched without regard to case, and a broken regex takes every Xray proxy.
    // include-all-proxies acts like include-all, and listed proxies take precedence over
    // include-all. A filter without an include flag selects none. The tuic proxy is never counted,
    // since the largest count is 3 of 4 proxies.
    void includeAllFilters_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("members");
        QTest::newRow("filter ignores case") << "include-all: true, filter: 'de|NL'" << 2;
        QTest::newRow("broken filter takes all") << "include-all: true, filter: '(['" << 3;
        QTest::newRow("no filter") << "include-all-proxies: true" << 3;
        QTest::newRow("use entry") << "use: [prov], filter: '^us'" << 1; // one member: skipped
        QTest::newRow("listed members win") << "include-all: true, proxies: [de, us]" << 2;
        QTest::newRow("no include flag") << "filter: de" << 0;
    }

    void includeAllFilters()
    {
        QFETCH(QString, group);
        QFETCH(int, members);
        const QString doc =
            QStringLiteral("proxies:\n"
                           "  - {name: de, type: trojan, server: a.example.com, port: 443, password: p}\n"
                           "  - {name: nl, type: trojan, server: b.example.com, port: 443, password: p}\n"
                           "  - {name: us, type: trojan, server: c.example.com, port: 443, password: p}\n"
                           "  - {name: core, type: tuic, server: d.example.com, port: 443}\n"
                           "proxy-groups:\n  - {name: g, type: load-balance, %1}\n")
                .arg(group);
        const QList<Server> servers = serversOf(doc);
        // A balancer appears only with two or more members, so a one-member or empty group adds
        // nothing to the four proxies.
        const bool balancer = members >= 2;
        QCOMPARE(servers.size(), 4 + (balancer ? 1 : 0));
        if (balancer)
            QCOMPARE(servers[0].balancerOutbounds().size(), members);
    }

    // A pattern with catastrophic backtracking must not hang the reader.
    void hostileFilter()
    {
        QString doc = QStringLiteral("proxies:\n");
        // Each name is 28 'a's and then '!', so ^(a+)+$ fails only after exponential backtracking
        // unless matching is bounded.
        const QString longName = QString(28, QLatin1Char('a')) + QLatin1Char('!');
        for (int i = 0; i < 200; ++i)
            doc += QStringLiteral("  - {name: '%1%2', type: trojan, server: h%2.example.com, port: 443, password: p}\n")
                       .arg(longName)
                       .arg(i);
        doc += QStringLiteral("proxy-groups:\n  - {name: g, type: url-test, include-all: true, filter: '^(a+)+$'}\n");
        QElapsedTimer t;
        t.start();
        const QList<Server> servers = serversOf(doc);
        // The 3000 ms bound fails the test if the regex runs without a limit; the elapsed time is
        // printed on failure.
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        // No name matches (each runs out of its limit or fails): no balancer.
        QCOMPARE(servers.size(), 200);
    }

    // A later proxy with the same name replaces the earlier one at the earlier place, so the
    // second x puts c.example.com first. The two proxies without a name count as one name, so e
    // takes d's place.
    void duplicateNamesKeepFirstPlace()
    {
        const QList<Server> servers =
            serversOf(QStringLiteral("proxies:\n"
                                     "  - {name: x, type: trojan, server: a.example.com, port: 443, password: p}\n"
                                     "  - {name: y, type: trojan, server: b.example.com, port: 443, password: p}\n"
                                     "  - {name: x, type: trojan, server: c.example.com, port: 443, password: p}\n"
                                     "  - {type: trojan, server: d.example.com, port: 443, password: p}\n"
                                     "  - {type: trojan, server: e.example.com, port: 443, password: p}\n"
                                     "  - {name: z, type: trojan, server: f.example.com, port: 443, password: p}\n"
                                     "  - {name: z, type: trojan, server: g.example.com, password: p}\n"));
        QStringList hosts;
        for (const Server &s : servers)
            hosts << s.host();
        // A later proxy that gives no server replaces nothing.
        QCOMPARE(hosts, (QStringList{QStringLiteral("c.example.com"), QStringLiteral("b.example.com"),
                                     QStringLiteral("e.example.com"), QStringLiteral("f.example.com")}));
    }

    // proxyMaps returns only the map entries of a provider's proxies, so the bare 7 is left out.
    void extraProxies()
    {
        const std::optional<Mihomo::Document> provider = Mihomo::parse(
            QStringLiteral("proxies:\n  - {name: p1, type: trojan, server: p.example.com, port: 443, password: p}\n"
                           "  - 7\n  - {name: a, type: trojan, server: replaced.example.com, port: 443, password: p}\n"));
        QVERIFY(provider);
        const QList<YamlValue> extra = provider->proxyMaps();
        QCOMPARE(extra.size(), 2);
        const std::optional<Mihomo::Document> doc = Mihomo::parse(
            QStringLiteral("proxies:\n  - {name: a, type: trojan, server: a.example.com, port: 443, password: p}\n"
                           "proxy-groups:\n  - {name: g, type: url-test, use: [prov]}\n"));
        QVERIFY(doc);
        // Extra proxies are merged after the document's own: the provider's a replaces the
        // document's a in place, and p1 is appended. The group's use entry gives a balancer, which
        // comes first.
        const QList<Server> servers = doc->servers(extra);
        QCOMPARE(servers.size(), 3);
        QVERIFY(servers[0].isBalancer());
        QCOMPARE(servers[1].host(), QStringLiteral("replaced.example.com"));
        QCOMPARE(servers[2].host(), QStringLiteral("p.example.com"));
    }

    // A JSON fixture yields three servers; names with emoji keep their text.
    void jsonDocument()
    {
        const QList<Server> servers = serversOf(fixture("clash.json"));
        QCOMPARE(servers.size(), 3);
        QCOMPARE(servers[0].rawName(), QStringLiteral("JSON Auto"));
        QCOMPARE(servers[1].rawName(), QStringLiteral("JSON 🚀 Rocket"));
    }

    // Each anchor level repeats the previous one ten times, so *a8 would expand to 10^9 leaves.
    // parse must return no Document for it.
    void aliasBombIsNoDocument()
    {
        QString doc = QStringLiteral("a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n");
        for (int i = 1; i < 9; ++i)
            doc += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n")
                       .arg(i)
                       .arg(i - 1);
        doc += QStringLiteral("proxies: *a8\n");
        QVERIFY(!Mihomo::parse(doc));
    }
};

// The main function runs the tests without a GUI application, and the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMihomoDocument)
#include "tst_mihomo_document.moc"
