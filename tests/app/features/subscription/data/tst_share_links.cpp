#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/share_links.h"

#include "test_json.h"
#include "tst_share_links_cases.h"

#include <QTest>

#include <thread>

using namespace kiv;
using kiv::test::js;

namespace {

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class TestShareLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outbounds_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("outbound");
        for (const LinkCase &c : linkCases())
            QTest::newRow(c.name) << QString::fromUtf8(c.link) << (c.id ? QString::fromUtf8(c.id) : QString())
                                  << (c.outbound ? QString::fromUtf8(c.outbound) : QString());
    }
    void outbounds()
    {
        QFETCH(QString, link);
        QFETCH(QString, id);
        QFETCH(QString, outbound);
        const auto s = parseLink(QStringLiteral("  ") + link + QStringLiteral(" \n"));
        if (id.isEmpty()) {
            QVERIFY(!s);
            return;
        }
        QVERIFY(s);
        QCOMPARE(s->id(), id);
        QCOMPARE(js(s->outbound()), outbound);
        QVERIFY(!s->config());
        QVERIFY(!s->customId());
        if (s->viaMihomo()) {
            QCOMPARE(s->sourceText(), QStringLiteral("{\"mihomo\":") + js(*s->mihomoProxy()) + u'}');
            // The stored form rebuilds the same server.
            const auto again = Mihomo::fromSaved(s->sourceText());
            QVERIFY(again);
            QCOMPARE(again->id(), s->id());
            QCOMPARE(js(again->outbound()), outbound);
        } else {
            QCOMPARE(s->sourceText(), link);
            const Json stream = s->outbound().value("streamSettings", Json());
            QCOMPARE(s->network(), stream.is_object() ? QString::fromStdString(stream.value("network", "udp"))
                                                      : QStringLiteral("udp"));
            QCOMPARE(s->security(), stream.is_object() ? QString::fromStdString(stream.value("security", "none"))
                                                       : QStringLiteral("none"));
        }
        QVERIFY(looksLikeShareLink(link));
        QVERIFY(isImportable(link));
    }

    void serverFields_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("name");
        QTest::newRow("reality") << "vless://u@h.example:443?security=reality&pbk=k#%F0%9F%87%A9%F0%9F%87%AA%20Berlin"
                                 << "vless"
                                 << "tcp"
                                 << "reality"
                                 << "Berlin";
        QTest::newRow("trojan default tls") << "trojan://p@h.example:443"
                                            << "trojan"
                                            << "tcp"
                                            << "tls"
                                            << "h.example";
        QTest::newRow("ss") << "ss://YWVzLTEyOC1nY206dGVzdA@h.example:1#x"
                            << "shadowsocks"
                            << "tcp"
                            << "none"
                            << "x";
        QTest::newRow("hysteria2") << "hy2://a@h.example:443"
                                   << "hysteria"
                                   << "hysteria"
                                   << "tls"
                                   << "h.example";
        QTest::newRow("wireguard") << "wg://k@h.example:51820"
                                   << "wireguard"
                                   << "udp"
                                   << "none"
                                   << "h.example";
        QTest::newRow("hysteria1") << "hysteria://h.example:443"
                                   << "hysteria1"
                                   << "udp"
                                   << "tls"
                                   << "h.example";
        QTest::newRow("tuic") << "tuic://u:p@h.example:443"
                              << "tuic"
                              << "udp"
                              << "tls"
                              << "h.example";
        QTest::newRow("anytls no sni") << "anytls://p@h.example:443"
                                       << "anytls"
                                       << "tcp"
                                       << "tls"
                                       << "h.example";
        QTest::newRow("raw remark") << "vless://u@h.example:443#🇳🇱%20Amsterdam"
                                    << "vless"
                                    << "tcp"
                                    << "none"
                                    << "Amsterdam";
    }
    void serverFields()
    {
        QFETCH(QString, link);
        QFETCH(QString, protocol);
        QFETCH(QString, network);
        QFETCH(QString, security);
        QFETCH(QString, name);
        const auto s = parseLink(link);
        QVERIFY(s);
        QCOMPARE(s->protocol(), protocol);
        QCOMPARE(s->network(), network);
        QCOMPARE(s->security(), security);
        QCOMPARE(s->name(), name);
    }

    void equivalentForms()
    {
        const QString whole =
            QStringLiteral("ss://") + b64("aes-256-gcm:pw@ss.example.com:8388") + QStringLiteral("#SS%20A");
        const QString userInfo = QStringLiteral("ss://") + b64("aes-256-gcm:pw") +
                                 QStringLiteral("@ss.example.com:8388/?plugin=v2ray-plugin%3Bmode%3Dwebsocket#SS%20A");
        const QString plain = QStringLiteral("ss://aes-256-gcm:pw@ss.example.com:8388#SS%20A");
        QCOMPARE(js(parseLink(whole)->outbound()), js(parseLink(userInfo)->outbound()));
        QCOMPARE(js(parseLink(whole)->outbound()), js(parseLink(plain)->outbound()));
        QCOMPARE(parseLink(whole)->id(), parseLink(userInfo)->id());

        const auto a = parseLink(QStringLiteral("socks5://user:pass@s.example:1080"));
        const auto b = parseLink(QStringLiteral("socks://") + b64("user:pass") + QStringLiteral("@s.example:1080"));
        QCOMPARE(js(a->outbound()), js(b->outbound()));

        const auto bracketed = parseLink(QStringLiteral("vless://u@[2001:db8::5]:443"));
        const auto bare = parseLink(QStringLiteral("vless://u@2001:db8::5:443"));
        QCOMPARE(bracketed->host(), QStringLiteral("2001:db8::5"));
        QCOMPARE(js(bracketed->outbound()), js(bare->outbound()));
    }

    void vmessForms()
    {
        // The lenient decoder takes URL-safe letters, missing padding and line breaks.
        const QByteArray json =
            R"({"ps":"Ö","add":"v.example","port":443,"id":"i","net":"ws","tls":"","sni":"s.example"})";
        QString body =
            QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        body.insert(10, QStringLiteral("\n"));
        const auto s = parseLink(QStringLiteral("vmess://") + body + QStringLiteral("#other"));
        QVERIFY(s);
        QCOMPARE(s->rawName(), QStringLiteral("Ö"));
        QCOMPARE(s->security(), QStringLiteral("none"));
        QVERIFY(!s->outbound()["streamSettings"].contains("tlsSettings"));

        QVERIFY(!parseLink(QStringLiteral("vmess://") + b64("[1,2]")));
        QVERIFY(!parseLink(QStringLiteral("vmess://") + b64(R"({"add":"a","port":"x"})")));
        QVERIFY(!parseLink(QStringLiteral("vmess://") + b64(R"({"add":"a","port":4.5})")));
        QVERIFY(!parseLink(QStringLiteral("vmess://not*base64")));
        QVERIFY(!parseLink(QStringLiteral("vmess://")));
    }

    void hostile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("scheme only") << "vless://";
        QTest::newRow("port overflow") << "vless://u@h.example:99999999999999999999";
        QTest::newRow("port int overflow") << "trojan://u@h.example:4294967297";
        QTest::newRow("bracket unclosed") << "vless://u@[::1:443";
        QTest::newRow("bracket at end") << "vless://u@[::1]";
        QTest::newRow("truncated escape") << "vless://u%@h.example:%4";
        QTest::newRow("ss without at") << "ss://bm90aGluZw";
        QTest::newRow("ss userinfo no colon") << "ss://bm90aGluZw@h.example:1";
        QTest::newRow("ss bad base64") << "ss://!!!@h.example:1";
        QTest::newRow("ss empty") << "ss://";
        QTest::newRow("vmess bad utf8 json") << "vmess://_w";
        QTest::newRow("socks bad base64") << "socks://***@h.example:1";
        QTest::newRow("hy2 fm array") << "hy2://a@h.example:443?fm=%5B%5D";
        QTest::newRow("hy2 udp not list") << "hy2://a@h.example:1-2?fm=%7B%22udp%22%3A5%7D";
        QTest::newRow("wg bad reserved") << "wg://k@h.example:1?reserved=***";
        QTest::newRow("deep fm") << QStringLiteral("vless://u@h.example:1?fm=") + QString(100000, u'[');
        QTest::newRow("deep extra") << QStringLiteral("vless://u@h.example:1?type=xhttp&extra=") + QString(5000, u'{');
        QTest::newRow("deep vmess") << QStringLiteral("vmess://") + b64(QByteArray(200000, '['));
        QTest::newRow("no host part") << "tuic://:1";
    }
    void hostile()
    {
        QFETCH(QString, text);
        // Whatever the text, reading it neither throws nor crashes, and gives no server.
        QVERIFY(!parseLink(text));
    }

    void portRange_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("port"); // -1: no server
        const QByteArray vmess70000 = R"({"add":"h.example","port":"70000","id":"u"})";
        QTest::newRow("vless highest port") << "vless://u@h.example:65535" << 65535;
        QTest::newRow("vless above") << "vless://u@h.example:70000" << -1;
        QTest::newRow("trojan just above") << "trojan://p@h.example:65536#x" << -1;
        QTest::newRow("ss above") << "ss://YWVzLTEyOC1nY206cA@h.example:99999#x" << -1;
        QTest::newRow("vmess above") << QStringLiteral("vmess://") + b64(vmess70000) << -1;
        QTest::newRow("hy2 list starting above") << "hy2://a@h.example:70000,443" << -1;
        QTest::newRow("tuic above") << "tuic://u:p@h.example:70000" << -1;
        QTest::newRow("not whole") << "vless://u@h.example:443.5" << -1;
        QTest::newRow("letter among digits") << "vless://u@h.example:44x312345" << -1;
        QTest::newRow("plus sign") << "trojan://p@h.example:+443" << 443;
        QTest::newRow("blank around") << "trojan://p@h.example: 443 ,444" << 443;
        QTest::newRow("leading zeros") << "vless://u@h.example:000000443" << 443;
        QTest::newRow("message row port 0") << "trojan://p@0.0.0.0:0#note" << 0;
        QTest::newRow("message row port 1") << "vless://u@127.0.0.1:1#note" << 1;
    }
    void portRange()
    {
        QFETCH(QString, link);
        QFETCH(int, port);
        const auto s = parseLink(link);
        QCOMPARE(s.has_value(), port >= 0);
        if (s)
            QCOMPARE(s->port(), port);
    }

    void hostListTakesFirstName_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("serverName");
        QTest::newRow("ws") << "vless://u@h.example:443?type=ws&security=tls&host=a.example,b.example"
                            << R"({"path":"/","host":"a.example"})"
                            << "a.example";
        QTest::newRow("httpupgrade, blanks")
            << "trojan://p@h.example:443?type=httpupgrade&host=%20a.example%20,b.example"
            << R"({"path":"/","host":"a.example"})"
            << "a.example";
        QTest::newRow("h2 becomes xhttp") << "vless://u@h.example:443?type=h2&security=tls&host=a.example,b.example"
                                          << R"({"path":"/","host":"a.example","mode":"auto"})"
                                          << "a.example";
        QTest::newRow("empty first entry") << "trojan://p@h.example:443?type=xhttp&host=,b.example"
                                           << R"({"path":"/","host":"b.example","mode":"auto"})"
                                           << "b.example";
        QTest::newRow("sni wins") << "trojan://p@h.example:443?type=ws&sni=s.example&host=a.example,b.example"
                                  << R"({"path":"/","host":"a.example"})"
                                  << "s.example";
        QTest::newRow("tcp header keeps the list")
            << "trojan://p@h.example:443?headerType=http&host=a.example,b.example"
            << R"({"header":{"type":"http","request":{"path":["/"],"headers":{"Host":["a.example","b.example"]}}}})"
            << "a.example";
    }
    void hostListTakesFirstName()
    {
        QFETCH(QString, link);
        QFETCH(QString, transport);
        QFETCH(QString, serverName);
        const auto s = parseLink(link);
        QVERIFY(s);
        const Json stream = s->outbound()["streamSettings"];
        const std::string key = stream["network"].get<std::string>() + "Settings";
        QCOMPARE(js(stream[key]), transport);
        QCOMPARE(QString::fromStdString(stream["tlsSettings"]["serverName"].get<std::string>()), serverName);
    }

    void loneSurrogateRemark()
    {
        const auto s = parseLink(QStringLiteral("vless://u@h.example:1#a") + QChar(0xD800));
        QVERIFY(s);
        QVERIFY(s->rawName().startsWith(u'a'));
    }

    void hugeFields()
    {
        const QString big(1 << 20, u'a');
        const auto s = parseLink(QStringLiteral("vless://") + big + QStringLiteral("@h.example:443?path=") + big +
                                 QStringLiteral("#") + big);
        QVERIFY(s);
        QCOMPARE(s->rawName().size(), big.size());
        QVERIFY(!parseLink(QStringLiteral("vless://u@h.example:") + big));
        // Hop ports and speeds with absurd numbers do not overflow.
        const auto hy =
            parseLink(QStringLiteral("hy2://a@h.example:443?up=99999999999999999999&down=92233720368547758"));
        QVERIFY(hy);
        QVERIFY(!hy->outbound()["streamSettings"].contains("finalmask"));
    }

    void manyQueryKeys()
    {
        // Many distinct keys read in linear time; a repeated key still holds its last value.
        QString query;
        for (int i = 0; i < 50000; ++i)
            query += QStringLiteral("k%1=v&").arg(i);
        const auto s = parseLink(QStringLiteral("vless://u@h.example:443?type=ws&") + query +
                                 QStringLiteral("type=grpc&serviceName=last"));
        QVERIFY(s);
        QCOMPARE(s->network(), QStringLiteral("grpc"));
        QCOMPARE(js(s->outbound()["streamSettings"]["grpcSettings"]), QStringLiteral("{\"serviceName\":\"last\"}"));
    }

    void wireguardReserved()
    {
        const auto r = [](const char *value) {
            const auto s = parseLink(QStringLiteral("wg://k@h.example:1?reserved=") + QString::fromLatin1(value));
            return s ? js(s->outbound()["settings"].value("reserved", Json())) : QStringLiteral("none");
        };
        QCOMPARE(r("0,0,0"), QStringLiteral("[0,0,0]"));
        QCOMPARE(r("12"), QStringLiteral("[12]"));
        QCOMPARE(r(" 1, x ,3"), QStringLiteral("[1,0,3]"));
        QCOMPARE(r("AQID"), QStringLiteral("[1,2,3]"));
        QCOMPARE(r("_-8"), QStringLiteral("[255,239]"));
        QCOMPARE(r("/+8="), QStringLiteral("[255,239]"));
        QCOMPARE(r("%20"), QStringLiteral("null"));
        QCOMPARE(r("9999999999,1"), QStringLiteral("[0,1]"));
    }

    void hysteria2Mask()
    {
        const auto mask = [](const QString &query) {
            const auto s = parseLink(QStringLiteral("hy2://a@h.example:443?") + query);
            return s ? js(s->outbound()["streamSettings"].value("finalmask", Json())) : QStringLiteral("none");
        };
        QCOMPARE(mask(QStringLiteral("obfs=salamander")),
                 QStringLiteral("{\"udp\":[{\"type\":\"salamander\",\"settings\":{\"password\":\"\"}}]}"));
        // An "fm" that already has "udp" gets no salamander entry.
        QCOMPARE(mask(QStringLiteral("obfs=salamander&fm=%7B%22udp%22%3A%5B%5D%7D")), QStringLiteral("{\"udp\":[]}"));
        // An "fm" with a hop entry gets no second one.
        QCOMPARE(mask(QStringLiteral("mport=5-6&fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22udphop%22%7D%5D%7D")),
                 QStringLiteral("{\"udp\":[{\"type\":\"udphop\"}]}"));
        QCOMPARE(mask(QStringLiteral("down=50")), QStringLiteral("null"));
        QCOMPARE(mask(QStringLiteral("upmbps=10")),
                 QStringLiteral("{\"quicParams\":{\"congestion\":\"brutal\",\"brutalUp\":\"1250000\"}}"));
        QCOMPARE(mask(QStringLiteral("up=fast&down=5")), QStringLiteral("null"));
        QCOMPARE(mask(QStringLiteral("up=1&fm=%7B%22quicParams%22%3A%7B%7D%7D")),
                 QStringLiteral("{\"quicParams\":{}}"));
    }

    void detection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shareLink");
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("importable");
        QTest::newRow("vless") << " VLESS://x@y:1 " << true << false << true;
        QTest::newRow("hy") << "hy://h:1" << true << false << true;
        QTest::newRow("socks5h") << "socks5h://h:1" << true << false << true;
        QTest::newRow("wg") << "wg://k@h:1" << true << false << true;
        QTest::newRow("http proxy") << "http://1.2.3.4:8080" << true << true << true;
        QTest::newRow("https proxy user") << "https://u:p@proxy.example.com:443/#Office" << true << true << true;
        QTest::newRow("https proxy query") << "https://proxy.example.com:443?sni=x" << true << true << true;
        QTest::newRow("http ipv6 proxy") << "http://[2001:db8::1]:3128" << true << true << true;
        QTest::newRow("subscription address") << "https://sub.example.com/api/sub/abc" << false << false << true;
        QTest::newRow("address with port and path") << "https://sub.example.com:8443/sub" << false << false << true;
        QTest::newRow("no port") << "https://example.com" << false << false << true;
        QTest::newRow("port too long") << "http://h.example:123456" << false << false << true;
        QTest::newRow("own link") << "kiv://crypt1/abc" << false << false << true;
        QTest::newRow("happ link") << "HAPP://add/x" << false << false << true;
        QTest::newRow("bare domain") << "sub.example.com/path" << false << false << true;
        QTest::newRow("single word") << "hello" << false << false << false;
        QTest::newRow("blank") << "   " << false << false << false;
        QTest::newRow("unknown scheme") << "ftp://h:1" << false << false << false;
        QTest::newRow("text with blanks") << "hello world.com" << false << false << false;
        QTest::newRow("vmess") << "vmess://abc" << true << false << true;
        QTest::newRow("ssr not ours") << "ssr://abc" << false << false << false;
    }
    void detection()
    {
        QFETCH(QString, text);
        QFETCH(bool, shareLink);
        QFETCH(bool, proxy);
        QFETCH(bool, importable);
        QCOMPARE(looksLikeShareLink(text), shareLink);
        QCOMPARE(isProxyLink(text), proxy);
        QCOMPARE(isImportable(text), importable);
    }

    void viaCore_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("rawName");
        QTest::addColumn<int>("port");
        QTest::newRow("shadow-tls")
            << "{\"name\":\"S\",\"type\":\"ss\",\"server\":\"h\",\"port\":443,\"plugin\":\"shadow-tls\"}"
            << "shadowtls"
            << "tcp"
            << "tls"
            << "S" << 443;
        QTest::newRow("ss") << "{\"type\":\"SS\",\"server\":\"h\",\"port\":\"8388\"}"
                            << "shadowsocks"
                            << "tcp"
                            << "none"
                            << "h" << 8388;
        QTest::newRow("wireguard") << "{\"name\":\"W\",\"type\":\"wireguard\",\"server\":\"h\",\"port\":1}"
                                   << "amneziawg"
                                   << "udp"
                                   << "none"
                                   << "W" << 1;
        QTest::newRow("vless tls") << "{\"name\":\"V\",\"type\":\"vless\",\"server\":\"h\",\"port\":2,\"tls\":true}"
                                   << "vless"
                                   << "tcp"
                                   << "tls"
                                   << "V" << 2;
        QTest::newRow("tls text is not true") << "{\"type\":\"ssh\",\"server\":\"h\",\"tls\":\"true\"}"
                                              << "ssh"
                                              << "tcp"
                                              << "none"
                                              << "h" << 0;
        QTest::newRow("numeric name and server") << "{\"name\":7,\"type\":\"mieru\",\"server\":10}"
                                                 << "mieru"
                                                 << "tcp"
                                                 << "none"
                                                 << "7" << 0;
        QTest::newRow("highest port") << "{\"type\":\"snell\",\"server\":\"h\",\"port\":65535}"
                                      << "snell"
                                      << "tcp"
                                      << "none"
                                      << "h" << 65535;
        QTest::newRow("message row port") << "{\"type\":\"snell\",\"server\":\"0.0.0.0\",\"port\":0}"
                                          << "snell"
                                          << "tcp"
                                          << "none"
                                          << "0.0.0.0" << 0;
    }
    void viaCore()
    {
        QFETCH(QString, map);
        QFETCH(QString, protocol);
        QFETCH(QString, network);
        QFETCH(QString, security);
        QFETCH(QString, rawName);
        QFETCH(int, port);
        const Json m = Json::parse(map.toStdString());
        const auto s = Mihomo::viaCore(m);
        QVERIFY(s);
        QCOMPARE(s->protocol(), protocol);
        QCOMPARE(s->network(), network);
        QCOMPARE(s->security(), security);
        QCOMPARE(s->rawName(), rawName);
        QCOMPARE(s->port(), port);
        QCOMPARE(s->sourceText(), QStringLiteral("{\"mihomo\":") + js(m) + u'}');
        QCOMPARE(js(s->outbound()),
                 QStringLiteral("{\"protocol\":\"") + protocol + QStringLiteral("\",\"mihomo\":") + js(m) + u'}');
        QVERIFY(s->viaMihomo());
        QCOMPARE(Mihomo::fromSaved(s->sourceText())->id(), s->id());
    }

    void viaCoreRejects()
    {
        QVERIFY(!Mihomo::viaCore(Json::parse("{\"type\":\"ss\",\"port\":1}")));
        QVERIFY(!Mihomo::viaCore(Json::parse("{\"type\":\"ss\",\"server\":\"\"}")));
        QVERIFY(!Mihomo::viaCore(Json::parse("{\"type\":\"ss\",\"server\":null}")));
        QVERIFY(!Mihomo::viaCore(Json::array()));
        // Ports the core refuses, and a list or a map where one value belongs.
        for (const char *map :
             {R"({"type":"snell","server":"h","port":99999999999})", R"({"type":"snell","server":"h","port":65536})",
              R"({"type":"mieru","server":"h","port":1.5})", R"({"type":"tuic","server":"h","port":"70000"})",
              R"({"type":"tuic","server":"h","port":"443a"})", R"({"type":"tuic","server":"h","port":[443]})",
              R"({"type":"tuic","server":["h"],"port":443})", R"({"type":"tuic","server":{"h":1},"port":443})",
              R"({"type":"tuic","server":"h","name":["n"],"port":443})"})
            QVERIFY2(!Mihomo::viaCore(Json::parse(map)), map);
        QVERIFY(!Mihomo::fromSaved(QStringLiteral("{\"mihomo\": 1}")));
        QVERIFY(!Mihomo::fromSaved(QStringLiteral("[1]")));
        QVERIFY(!Mihomo::fromSaved(QStringLiteral("{\"mihomo\":{\"server\":\"h\"")));
        QVERIFY(!Mihomo::fromSaved(QStringLiteral("{\"mihomo\":") + QString(100000, u'[')));
        // Later changes to the caller's map do not reach the server.
        Json m = Json::parse("{\"type\":\"tuic\",\"server\":\"h\",\"port\":1}");
        const auto s = Mihomo::viaCore(m);
        m["server"] = "other";
        QCOMPARE(js(s->outbound()["mihomo"]["server"]), QStringLiteral("\"h\""));
        // Invalid UTF-8 inside the map is replaced rather than thrown on.
        const auto bad = Mihomo::viaCore(Json{{"server", "h"}, {"name", std::string("a\xff")}});
        QVERIFY(bad);
        QCOMPARE(bad->rawName(), QStringLiteral("a\uFFFD"));
    }

    // Links for the mihomo core build their server directly; it must be the
    // one the core's constructor makes of the same map.
    void mihomoLinksMatchTheCore_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("tuic") << "tuic://u:p@h.example:443?sni=s&alpn=h3,h2&reduce_rtt=1#T";
        QTest::newRow("anytls") << "anytls://p@h.example:8443?fp=firefox&insecure=1";
        QTest::newRow("hysteria1 ports") << "hysteria://h.example:443,500-600?auth=a&upmbps=10&obfs=o";
        QTest::newRow("remark not ASCII") << "tuic://u:p@h.example:443#%D0%A4%20%F0%9F%87%A9%F0%9F%87%AA";
        QTest::newRow("quote in a value") << "anytls://p%22q%5C@h.example:1?sni=a%09b";
        QTest::newRow("port 0") << "tuic://u:p@h.example:0";
        QTest::newRow("unpaired surrogate") << QStringLiteral("tuic://u:p@h.example:443#a") + QChar(0xD800);
        QTest::newRow("long value") << QStringLiteral("anytls://") + QString(3000, u'p') +
                                           QStringLiteral("@h.example:1");
    }
    void mihomoLinksMatchTheCore()
    {
        QFETCH(QString, link);
        const auto s = parseLink(link);
        QVERIFY(s);
        const auto core = Mihomo::viaCore(s->outbound()["mihomo"]);
        QVERIFY(core);
        QCOMPARE(s->sourceText(), core->sourceText());
        QCOMPARE(s->rawName(), core->rawName());
        QCOMPARE(s->host(), core->host());
        QCOMPARE(s->port(), core->port());
        QCOMPARE(s->network(), core->network());
        QCOMPARE(s->security(), core->security());
        QCOMPARE(s->id(), core->id());
        QCOMPARE(js(s->outbound()), js(core->outbound()));
        // Read back from text, a port of 0 or more is an unsigned number.
        const Json port = s->outbound()["mihomo"]["port"];
        QCOMPARE(port.type(), core->outbound()["mihomo"]["port"].type());
    }

    // Lists are read on a worker while the GUI thread may read links too.
    void readsOnTwoThreadsAtOnce()
    {
        QStringList links;
        for (const LinkCase &c : linkCases())
            links << QString::fromUtf8(c.link);
        links << QStringLiteral("https://u:p@proxy.example.com:443/#Office") << QStringLiteral("ss://bm90aGluZw@h:1");
        const auto describe = [](const QString &link) {
            const auto s = parseLink(link);
            return s ? s->id() + u' ' + js(s->outbound()) + u' ' + s->sourceText() : QStringLiteral("none");
        };
        QStringList expected;
        for (const QString &l : links)
            expected << describe(l);
        QStringList seen[2];
        const auto work = [&](QStringList &out) {
            for (int round = 0; round < 20; ++round)
                for (const QString &l : links)
                    out << describe(l);
        };
        std::thread worker(work, std::ref(seen[0]));
        work(seen[1]);
        worker.join();
        for (const QStringList &out : seen)
            for (qsizetype i = 0; i < out.size(); ++i)
                QCOMPARE(out[i], expected[i % links.size()]);
    }
};

QTEST_GUILESS_MAIN(TestShareLinks)
#include "tst_share_links.moc"
