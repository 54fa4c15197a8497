// The single rules behind the generated configurations.
#include "features/vpn/config_builder.h"

#include "test_json.h"
#include "tst_config_builder_support.h"

#include <QRegularExpression>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

Json doc(const QString &text) { return parseJson(text.toStdString()); }

ProviderParams params(const Json &j) { return *providerOf(j); }

const char *const kTrojan = R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.net","port":443,
  "password":"p"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"sni.example.net"}}})";

// Kept out of the test macros: moc reads "//" inside them as a comment.
const char *const kDefaultDnsList = R"(["https://1.1.1.1/dns-query"])";

} // namespace

class TestConfigRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addRules_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mixed") << QStringList{QStringLiteral("# note"), QStringLiteral("example.com"),
                                              QStringLiteral("geosite:netflix"), QStringLiteral("10.0.0.0/8"),
                                              QStringLiteral("2001:db8::/32")}
                               << QStringLiteral(R"([{"type":"field","domain":["domain:example.com"],"outboundTag":"block"},)"
                                                 R"({"type":"field","ip":["10.0.0.0/8","2001:db8::/32"],"outboundTag":"block"}])");
        QTest::newRow("nothing usable") << QStringList{QStringLiteral(" "), QStringLiteral("#x"),
                                                       QStringLiteral("geoip:us"), QStringLiteral("geosite:RU")}
                                        << QStringLiteral("[]");
        QTest::newRow("prefixes kept")
            << QStringList{QStringLiteral(" full:a.b "), QStringLiteral("regexp:^x$"), QStringLiteral("keyword:k"),
                           QStringLiteral("Domain:x"), QStringLiteral("geosite:cn"), QStringLiteral("geoip:cn")}
            << QStringLiteral(R"([{"type":"field","domain":["full:a.b","regexp:^x$","keyword:k","domain:Domain:x",)"
                              R"("geosite:cn"],"outboundTag":"block"},{"type":"field","ip":["geoip:cn"],"outboundTag":"block"}])");
        // Shape only: an out-of-range IPv4 still counts as an address.
        QTest::newRow("ip shapes") << QStringList{QStringLiteral("999.1.1.1"), QStringLiteral("1.2.3.4/333"),
                                                  QStringLiteral("abc"), QStringLiteral("::1")}
                                   << QStringLiteral(R"([{"type":"field","domain":["domain:1.2.3.4/333","domain:abc"],"outboundTag":"block"},)"
                                                     R"({"type":"field","ip":["999.1.1.1","::1"],"outboundTag":"block"}])");
    }
    void addRules()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        Json rules = Json::array();
        ConfigBuilder::_addRules(rules, entries, "block");
        QCOMPARE(js(rules), expected);
    }

    // The shapes counted as an address (IPv4 with an optional prefix length,
    // or hex digits and colons), at the edges of each part.
    void isIp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ip");
        QTest::newRow("ipv4") << QStringLiteral("192.168.0.1") << true;
        QTest::newRow("ipv4 prefix") << QStringLiteral("10.0.0.0/8") << true;
        QTest::newRow("ipv4 two-digit prefix") << QStringLiteral("1.2.3.4/32") << true;
        QTest::newRow("ipv4 three-digit prefix") << QStringLiteral("1.2.3.4/100") << false;
        QTest::newRow("ipv4 empty prefix") << QStringLiteral("1.2.3.4/") << false;
        QTest::newRow("four-digit group") << QStringLiteral("1234.1.1.1") << false;
        QTest::newRow("three groups") << QStringLiteral("1.2.3") << false;
        QTest::newRow("five groups") << QStringLiteral("1.2.3.4.5") << false;
        QTest::newRow("empty group") << QStringLiteral("1..3.4") << false;
        QTest::newRow("other digits") << QStringLiteral("\u0661.\u0662.\u0663.\u0664") << false;
        QTest::newRow("wide digits") << QStringLiteral("\uff11.2.3.4") << false;
        QTest::newRow("ipv6") << QStringLiteral("2001:DB8::ff") << true;
        QTest::newRow("ipv6 prefix") << QStringLiteral("fd00::/128") << true;
        QTest::newRow("ipv6 four-digit prefix") << QStringLiteral("fd00::/1280") << false;
        QTest::newRow("colons only") << QStringLiteral("::") << true;
        QTest::newRow("hex without colon") << QStringLiteral("abcd") << false;
        QTest::newRow("ipv6 other letter") << QStringLiteral("fg::1") << false;
        QTest::newRow("ipv6 with dots") << QStringLiteral("::ffff:1.2.3.4") << false;
        QTest::newRow("port") << QStringLiteral("1.2.3.4:80") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void isIp()
    {
        QFETCH(QString, text);
        QFETCH(bool, ip);
        QCOMPARE(ConfigBuilder::_isIp(text), ip);
    }

    void geoOk_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("ok");
        QTest::newRow("attribute") << QStringLiteral("geosite:CATEGORY-RU@ads") << true;
        QTest::newRow("negated") << QStringLiteral("geoip:!RU") << true;
        QTest::newRow("unknown site") << QStringLiteral("geosite:netflix") << false;
        QTest::newRow("unknown ip") << QStringLiteral("geoip:us") << false;
        QTest::newRow("ext") << QStringLiteral("ext:geo.dat:ru") << false;
        QTest::newRow("ext-domain") << QStringLiteral("ext-domain:x") << false;
        QTest::newRow("plain") << QStringLiteral("example.org") << true;
    }
    void geoOk()
    {
        QFETCH(QString, entry);
        QFETCH(bool, ok);
        QCOMPARE(ConfigBuilder::_geoOk(entry), ok);
    }

    void noises_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hex") << QStringLiteral(R"({"noises-type":"hex","noises-packet":"abcd,zz"})")
                             << QStringLiteral(R"([{"type":"hex","packet":"abcd","delay":"10-20","applyTo":"ip"}])");
        QTest::newRow("array numbers") << QStringLiteral(R"({"noises-packet":"5,300,x","noises-delay":"1-2"})")
                                       << QStringLiteral(R"([{"type":"hex","packet":"05","delay":"1-2","applyTo":"ip"}])");
        QTest::newRow("rand from packet") << QStringLiteral(R"({"noises-type":"RAND","noises-packet":"10-20"})")
                                          << QStringLiteral(R"([{"type":"rand","packet":"10-20","delay":"10-20","applyTo":"ip"}])");
        QTest::newRow("rand bad shape") << QStringLiteral(R"({"noises-type":"rand","noises-packet":"abc"})")
                                        << QStringLiteral("[]");
        QTest::newRow("packet type wins, rand first")
            << QStringLiteral(R"({"noises-type":"hex","noises-packet-type":"str","noises-packet":" hi , ,yo","noises-rand":"7"})")
            << QStringLiteral(R"([{"type":"rand","packet":"7","delay":"10-20","applyTo":"ip"},)"
                              R"({"type":"str","packet":"hi","delay":"10-20","applyTo":"ip"},)"
                              R"({"type":"str","packet":"yo","delay":"10-20","applyTo":"ip"}])");
        QTest::newRow("unknown type") << QStringLiteral(R"({"noises-type":"zzz","noises-packet":"1"})")
                                      << QStringLiteral("[]");
    }
    void noises()
    {
        QFETCH(QString, provider);
        QFETCH(QString, expected);
        QCOMPARE(js(ConfigBuilder::noisesOf(params(J(provider.toUtf8().constData())))), expected);
    }

    void xmux_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("range");
        QTest::newRow("5") << 5 << QStringLiteral("3-5");
        QTest::newRow("128") << 128 << QStringLiteral("64-128");
        QTest::newRow("1") << 1 << QStringLiteral("1-1");
        QTest::newRow("300 clamped") << 300 << QStringLiteral("64-128");
        QTest::newRow("0 clamped") << 0 << QStringLiteral("1-1");
    }
    void xmux()
    {
        QFETCH(int, count);
        QFETCH(QString, range);
        Json stream = J(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})");
        ConfigBuilder::_xmux(stream, count);
        QCOMPARE(q(stream["xhttpSettings"]["extra"]["xmux"], "maxConcurrency"), range);
        // An existing xmux stays as it is.
        Json own = J(R"({"xhttpSettings":{"extra":{"xmux":{"maxConcurrency":"9-9"}}}})");
        ConfigBuilder::_xmux(own, count);
        QCOMPARE(js(own), QStringLiteral(R"({"xhttpSettings":{"extra":{"xmux":{"maxConcurrency":"9-9"}}}})"));
    }

    void muxByProtocol_data()
    {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<bool>("muxed");
        QTest::newRow("trojan") << QString::fromUtf8(kTrojan) << true;
        QTest::newRow("shadowsocks")
            << QStringLiteral(R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"a","port":1}]}})") << false;
        QTest::newRow("vless flow")
            << QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"i","flow":"xtls-rprx-vision"}]}]}})")
            << false;
        QTest::newRow("vless no users")
            << QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":1}]}})") << true;
        QTest::newRow("socks") << QStringLiteral(R"({"protocol":"socks","settings":{"servers":[]}})") << false;
    }
    void muxByProtocol()
    {
        QFETCH(QString, outbound);
        QFETCH(bool, muxed);
        ConfigBuilder b;
        b.settings.mux = true;
        const Json out = b._proxyOutbound(serverOf(J(outbound.toUtf8().constData())));
        QCOMPARE(out.contains("mux"), muxed);
        QCOMPARE(q(out, "tag"), QStringLiteral("proxy"));
    }

    void fragmentation_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("fromSettings");
        QTest::addColumn<bool>("fromProvider");
        QTest::newRow("tls tcp") << QStringLiteral(R"({"network":"tcp","security":"tls"})") << true << true;
        QTest::newRow("no security") << QStringLiteral(R"({"network":"tcp","security":"none"})") << false << false;
        QTest::newRow("kcp tls") << QStringLiteral(R"({"network":"kcp","security":"tls"})") << false << true;
        QTest::newRow("own mask") << QStringLiteral(R"({"network":"ws","security":"tls","finalmask":{"tcp":[]}})")
                                  << false << true;
    }
    void fragmentation()
    {
        QFETCH(QString, stream);
        QFETCH(bool, fromSettings);
        QFETCH(bool, fromProvider);
        Json outbound = J(kTrojan);
        outbound["streamSettings"] = J(stream.toUtf8().constData());
        const Server server = serverOf(outbound);
        ConfigBuilder b;
        b.settings.fragment = true;
        const auto written = [](const Json &out) {
            return out["streamSettings"].contains("finalmask") && !out["streamSettings"]["finalmask"]["tcp"].empty();
        };
        QCOMPARE(written(b._proxyOutbound(server)), fromSettings);
        b.settings.fragment = false;
        b.provider = params(J(R"({"fragmentation-enable":"1"})"));
        QCOMPARE(written(b._proxyOutbound(server)), fromProvider);
    }

    void preResolvedAddress()
    {
        ConfigBuilder b;
        b.serverAddress = QStringLiteral("192.0.2.10");
        // The link names its server name: only the address changes.
        Json out = b._proxyOutbound(serverOf(J(kTrojan)));
        QCOMPARE(q(out["settings"]["servers"][0], "address"), QStringLiteral("192.0.2.10"));
        QCOMPARE(q(out["streamSettings"]["tlsSettings"], "serverName"), QStringLiteral("sni.example.net"));
        // Without one, TLS keeps naming the host.
        Json bare = J(kTrojan);
        bare["streamSettings"]["tlsSettings"] = Json::object();
        out = b._proxyOutbound(serverOf(bare));
        QCOMPARE(q(out["streamSettings"]["tlsSettings"], "serverName"), QStringLiteral("t.example.net"));
    }

    void mihomoPortAndCredentials_data()
    {
        QTest::addColumn<int>("socks");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("port");
        QTest::newRow("defaults") << 10808 << 10809 << 17891;
        QTest::newRow("socks taken") << 17891 << 10809 << 17892;
        QTest::newRow("http taken") << 10808 << 17891 << 17892;
    }
    void mihomoPortAndCredentials()
    {
        QFETCH(int, socks);
        QFETCH(int, http);
        QFETCH(int, port);
        ConfigBuilder b;
        b.settings.socksPort = socks;
        b.settings.httpPort = http;
        const Server server = serverOf(J(R"({"protocol":"tuic","mihomo":{"type":"tuic","server":"s","port":1}})"));
        const Json out = b._proxyOutbound(server);
        const Json cfg = doc(*b.mihomoConfig(server));
        QCOMPARE(out["settings"]["servers"][0]["port"].get<int>(), port);
        QCOMPARE(cfg["socks-port"].get<int>(), port);
        const auto &auth = ConfigBuilder::_mihomoAuth();
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(hex32.match(auth.user).hasMatch());
        QVERIFY(hex32.match(auth.pass).hasMatch());
        QVERIFY(auth.user != auth.pass);
        QCOMPARE(q(out["settings"]["servers"][0]["users"][0], "user"), auth.user);
        QCOMPARE(QString::fromStdString(cfg["authentication"][0].get<std::string>()), auth.user + QLatin1Char(':') + auth.pass);
    }

    void mihomoUdp_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("udp");
        QTest::newRow("added") << QStringLiteral(R"({"type":"tuic","server":"s"})") << QStringLiteral("true");
        QTest::newRow("null replaced") << QStringLiteral(R"({"type":"anytls","server":"s","udp":null})")
                                       << QStringLiteral("true");
        QTest::newRow("false kept") << QStringLiteral(R"({"type":"tuic","server":"s","udp":false})")
                                    << QStringLiteral("false");
        QTest::newRow("ssh none") << QStringLiteral(R"({"type":"ssh","server":"s"})") << QString();
    }
    void mihomoUdp()
    {
        QFETCH(QString, map);
        QFETCH(QString, udp);
        Json outbound = Json::object();
        outbound["protocol"] = "x";
        outbound["mihomo"] = J(map.toUtf8().constData());
        const Json cfg = doc(*ConfigBuilder().mihomoConfig(serverOf(outbound)));
        const Json &proxy = cfg["proxies"][0];
        QCOMPARE(q(proxy, "name"), QStringLiteral("kiv"));
        QCOMPARE(proxy.contains("udp") ? QString::fromStdString(proxy["udp"].dump()) : QString(), udp);
        QVERIFY(!ConfigBuilder().mihomoConfig(serverOf(J(kTrojan))).has_value());
    }

    void customTunnelConfigUnreadable_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("not json") << QStringLiteral("{MTU:1}");
        QTest::newRow("array") << QStringLiteral("[1]");
        QTest::newRow("bad base64") << QStringLiteral("base64:!!!");
    }
    void customTunnelConfigUnreadable()
    {
        QFETCH(QString, value);
        ConfigBuilder b;
        b.settings.proxyMode = ProxyMode::tun;
        b.provider = ProviderParams({{QStringLiteral("custom-tunnel-config"), value}});
        const Json tun = b._tunSettings();
        QCOMPARE(tun.size(), std::size_t(6));
        QCOMPARE(std::prev(tun.end()).key(), std::string("dns"));
    }

    void customTunnelConfigFromBase64()
    {
        ConfigBuilder b;
        b.provider = ProviderParams({{QStringLiteral("custom-tunnel-config"),
                                      QStringLiteral("base64:") + QString::fromLatin1(QByteArray(R"({"MTU":1400})").toBase64())}});
        QCOMPARE(b._tunSettings()["MTU"].get<int>(), 1400);
    }

    void malformedOutboundFailsTheBuild()
    {
        ConfigBuilder b;
        b.settings.mux = true;
        const Server server = serverOf(J(R"({"protocol":"vless","settings":[1],"streamSettings":{"network":"tcp"}})"));
        QVERIFY_THROWS_EXCEPTION(ConfigBuildError, b.build(server, std::nullopt));
        // Without mux nothing needs the settings object.
        b.settings.mux = false;
        QVERIFY(!b.build(server, std::nullopt).isEmpty());
        // A whole configuration must have an outbound list.
        const Server raw = serverOf(J(kTrojan), J(R"({"outbounds":{}})"));
        QVERIFY_THROWS_EXCEPTION(ConfigBuildError, b.build(raw, std::nullopt));
    }

    void rawApiListensOnLoopback_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const char *listen, const char *expected) {
            QTest::newRow(name) << QString::fromLatin1(listen) << QString::fromLatin1(expected);
        };
        row("all interfaces", "0.0.0.0:10085", "127.0.0.1:10085");
        row("outside address", "203.0.113.5:8080", "127.0.0.1:8080");
        row("IPv6 any", "[::]:10085", "127.0.0.1:10085");
        row("no host", ":10085", "127.0.0.1:10085");
        row("host name", "api.example.net:10085", "127.0.0.1:10085");
        row("loopback", "127.0.0.1:10085", "127.0.0.1:10085");
        row("other loopback", "127.0.0.2:10085", "127.0.0.2:10085");
        row("IPv6 loopback", "[::1]:10085", "[::1]:10085");
        row("localhost", "localhost:10085", "localhost:10085");
    }
    void rawApiListensOnLoopback()
    {
        QFETCH(QString, listen);
        QFETCH(QString, expected);
        Json config = J(R"({"api":{"tag":"api","services":["HandlerService","StatsService"]},
            "reverse":{"bridges":[{"tag":"bridge","domain":"r.example.net"}]},
            "outbounds":[{"tag":"proxy","protocol":"freedom"}]})");
        config["api"]["listen"] = listen.toStdString();
        const Server server = serverOf(J(kTrojan), config);
        Json api = config["api"];
        api["listen"] = expected.toStdString();
        ConfigBuilder b;
        for (const QString &text : {b.build(server, std::nullopt), b.buildForPing(server)}) {
            const Json generated = doc(text);
            QCOMPARE(js(generated["api"]), js(api));
            QCOMPARE(js(generated["reverse"]), js(config["reverse"]));
        }
    }

    void proxyAuthNeedsBothProviderValues()
    {
        ConfigBuilder b;
        b.provider = ProviderParams({{QStringLiteral("socks-auth-mode"), QStringLiteral("manual")},
                                     {QStringLiteral("socks-auth-user"), QStringLiteral("u")}});
        QCOMPARE(js(b._proxyAuth(QStringLiteral("socks"), J(R"({"auth":"noauth","udp":true})"))),
                 QStringLiteral(R"({"auth":"noauth","udp":true})"));
        b.settings.proxyUser = QStringLiteral("me");
        b.settings.proxyPass = QStringLiteral("pw");
        QCOMPARE(js(b._proxyAuth(QStringLiteral("socks"), J(R"({"auth":"noauth","udp":true})"))),
                 QStringLiteral(R"({"auth":"password","udp":true,"accounts":[{"user":"me","pass":"pw"}]})"));
    }

    void subscriptionModeWithoutProfileIsGlobal()
    {
        ConfigBuilder b;
        b.settings.routingMode = RoutingMode::subscription;
        b.settings.proxyMode = ProxyMode::proxyOnly;
        b.settings.torrentDirect = false;
        const Json d = doc(b.build(serverOf(J(kTrojan)), std::nullopt));
        QCOMPARE(js(d["dns"]["servers"]), QString::fromUtf8(kDefaultDnsList));
        for (const Json &r : d["routing"]["rules"])
            QVERIFY(!r.contains("port") || r["port"] != "53");
        QCOMPARE(js(d["routing"]["rules"].back()),
                 QStringLiteral(R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"})"));
        QVERIFY(!QString::fromStdString(d.dump()).contains(QLatin1String("metrics")));
    }
};

QTEST_GUILESS_MAIN(TestConfigRules)
#include "tst_config_rules.moc"
