/*
 * Tests the Server value type: its constructor and accessors, the edited copy, the display values
 * derived from the raw name and protocol fields, the placeholder and stub checks, the balancer
 * listing and the stripEmoji helper. The local make() fills every field but the raw name with
 * fixed defaults, so each case changes only what it checks. Each data-driven check pairs a _data
 * table with a fetch-and-compare slot, and QTest runs that slot once per row. The slots share no
 * state; each one builds its own Server values.
 */
#include "features/subscription/domain/server.h"
#include "features/subscription/domain/strip_emoji.h"

#include "test_json.h"

#include <QTest>

using namespace kiv;
using kiv::test::js;

// Declares std::optional<QString> as a metatype so a QTest data column can hold it, as the
// customId column in fieldsReadBack_data does.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The default host matters: name() falls back to it when the raw name is empty or holds only
// emoji, so the name_data fallback rows expect de1.example.com. The source text is always "src",
// and the outbound holds only the protocol member.
Server make(const QString &rawName, const QString &protocol = QStringLiteral("vless"),
            const QString &host = QStringLiteral("de1.example.com"), int port = 443,
            const QString &network = QStringLiteral("tcp"), const QString &security = QStringLiteral("none"),
            std::optional<Json> config = std::nullopt)
{
    return Server(QStringLiteral("src"), rawName, protocol, host, port, network, security,
                  Json{{"protocol", toStd(protocol)}}, std::move(config));
}

// Standard base64 with padding over the UTF-8 bytes. description_data uses it for a padded
// payload, and a separate row covers the URL-safe unpadded form.
QString b64(const QString &s)
{
    return QString::fromLatin1(s.toUtf8().toBase64());
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Without a custom id, the id joins protocol, host, port, network and the untouched raw name
    // with '|', and the flag emoji stays in it. A custom id, given as the constructor's tenth
    // argument, replaces that whole form.
    void idForms()
    {
        const Server s = make(QStringLiteral("🇩🇪 Frankfurt"), QStringLiteral("vless"), QStringLiteral("1.2.3.4"),
                              8443, QStringLiteral("ws"));
        QCOMPARE(s.id(), QStringLiteral("vless|1.2.3.4|8443|ws|🇩🇪 Frankfurt"));
        const Server c(QStringLiteral("src"), QStringLiteral("x"), QStringLiteral("vless"), QStringLiteral("h"), 1,
                       QStringLiteral("tcp"), QStringLiteral("none"), Json::object(), std::nullopt,
                       QStringLiteral("keep-me"));
        QCOMPARE(c.id(), QStringLiteral("keep-me"));
    }

    // Usual words, words of their own, empty ones and custom ids all read
    // back as given, through copies and edits.
    void fieldsReadBack_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("security");
        QTest::addColumn<std::optional<QString>>("customId");
        QTest::addRow("usual words") << QStringLiteral("vless://u@h:443#x") << QStringLiteral("vless")
                                     << QStringLiteral("ws") << QStringLiteral("reality") << std::optional<QString>();
        QTest::addRow("words of their own")
            << QStringLiteral("naive+https://u@h:443") << QStringLiteral("naive") << QStringLiteral("splithttp")
            << QStringLiteral("xtls") << std::optional<QString>();
        QTest::addRow("one own word among usual ones")
            << QStringLiteral("x://h") << QStringLiteral("trojan") << QStringLiteral("meek") << QStringLiteral("tls")
            << std::optional<QString>();
        // The fields are not lower-cased: upper-case spellings of known words read back exactly as
        // given.
        QTest::addRow("case differs from a usual word")
            << QStringLiteral("x://h") << QStringLiteral("VLESS") << QStringLiteral("TCP") << QStringLiteral("TLS")
            << std::optional<QString>();
        QTest::addRow("empty words") << QString() << QString() << QString() << QString() << std::optional<QString>();
        QTest::addRow("custom id") << QStringLiteral("{\"outbounds\":[]}") << QStringLiteral("wireguard")
                                   << QStringLiteral("udp") << QStringLiteral("none")
                                   << std::optional<QString>(QStringLiteral("провайдер-1"));
        // An engaged optional that holds an empty string still counts as a custom id. The check
        // below branches on whether the optional is engaged, so the id here is empty rather than
        // the joined form.
        QTest::addRow("empty custom id") << QStringLiteral("ss://h") << QStringLiteral("shadowsocks")
                                         << QStringLiteral("tcp") << QString() << std::optional<QString>(QString());
        QTest::addRow("text beyond ASCII")
            << QStringLiteral("vless://u@h:443#%F0%9F%87%A9%F0%9F%87%AA Берлин 🇩🇪") << QStringLiteral("vless")
            << QStringLiteral("grpc") << QStringLiteral("tls") << std::optional<QString>();
    }
    void fieldsReadBack()
    {
        QFETCH(QString, source);
        QFETCH(QString, protocol);
        QFETCH(QString, network);
        QFETCH(QString, security);
        QFETCH(std::optional<QString>, customId);
        // The raw name itself contains '|', the id's separator. The id is not escaped, so the
        // expected id below is plain concatenation.
        const QString rawName = QStringLiteral("🇩🇪 Берлин|📊 5 GB");
        const Json outbound = Json{{"protocol", toStd(protocol)}, {"tag", "proxy"}};
        const Server s(source, rawName, protocol, QStringLiteral("h.example"), 8443, network, security, outbound,
                       std::nullopt, customId);
        // Each accessor must return the constructor input unchanged, and sourceUtf8 must equal the
        // UTF-8 bytes of the source text.
        auto check = [&](const Server &x) {
            QCOMPARE(x.sourceText(), source);
            QCOMPARE(x.sourceUtf8(), source.toUtf8());
            QCOMPARE(x.rawName(), rawName);
            QCOMPARE(x.protocol(), protocol);
            QCOMPARE(x.host(), QStringLiteral("h.example"));
            QCOMPARE(x.port(), 8443);
            QCOMPARE(x.network(), network);
            QCOMPARE(x.security(), security);
            QCOMPARE(x.customId(), customId);
            QCOMPARE(x.id(),
                     customId ? *customId : protocol + QStringLiteral("|h.example|8443|") + network + u'|' + rawName);
            QCOMPARE(js(x.outbound()), js(outbound));
        };
        check(s);
        const Server copy = s;
        check(copy);

        // Every field changes in the edit but the source text and the protocol.
        const Server edited = s.edited(QStringLiteral("Other"), QStringLiteral("o.example"), 1, QStringLiteral("kcp"),
                                       QStringLiteral("own-security"), Json{{"tag", "edited"}}, std::nullopt,
                                       customId ? std::nullopt : std::optional<QString>(QStringLiteral("given")));
        QCOMPARE(edited.sourceText(), source);
        QCOMPARE(edited.protocol(), protocol);
        QCOMPARE(edited.rawName(), QStringLiteral("Other"));
        QCOMPARE(edited.host(), QStringLiteral("o.example"));
        QCOMPARE(edited.port(), 1);
        QCOMPARE(edited.network(), QStringLiteral("kcp"));
        QCOMPARE(edited.security(), QStringLiteral("own-security"));
        QCOMPARE(edited.customId(), customId ? std::nullopt : std::optional<QString>(QStringLiteral("given")));
        // The id follows the edited state. With the custom id dropped it is rebuilt from the new
        // fields (protocol|o.example|1|kcp|Other); otherwise it is the new custom id.
        QCOMPARE(edited.id(), customId ? protocol + QStringLiteral("|o.example|1|kcp|Other") : QStringLiteral("given"));
        // The new outbound replaces the old one whole: the old protocol and tag members are not
        // merged in.
        QCOMPARE(js(edited.outbound()), QStringLiteral("{\"tag\":\"edited\"}"));
        // The edit leaves the server it came from as it was.
        check(s);
        check(copy);
    }

    void name_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("name");
        QTest::newRow("flag and usage") << QStringLiteral("🇩🇪 Frankfurt|📊 12.5 GB left") << QStringLiteral("Frankfurt");
        // A '|' part that these rows treat as usage also cuts the name at its dash. The next two
        // rows show that without one, or with a plain part after '|', the dash and "vip" stay.
        QTest::newRow("usage cuts dash") << QStringLiteral("Germany-vip | ⏳ 3 days") << QStringLiteral("Germany");
        QTest::newRow("no usage keeps dash") << QStringLiteral("Germany-vip") << QStringLiteral("Germany-vip");
        QTest::newRow("non usage part keeps dash") << QStringLiteral("Germany-vip|fast") << QStringLiteral("Germany-vip");
        // The "?serverDescription=" marker and everything after it are cut from the name.
        QTest::newRow("description cut") << QStringLiteral("Riga?serverDescription=abc") << QStringLiteral("Riga");
        // After emoji are removed, runs of spaces fold to one and the ends are trimmed.
        QTest::newRow("emoji folded") << QStringLiteral("  🚀  Fast   ✅ node ") << QStringLiteral("Fast node");
        // Spaces left next to the guillemets by the removed emoji are dropped as well.
        QTest::newRow("guillemet") << QStringLiteral("« 🔥 Hot»") << QStringLiteral("«Hot»");
        QTest::newRow("empty falls back") << QString() << QStringLiteral("de1.example.com");
        QTest::newRow("only emoji falls back") << QStringLiteral("🇳🇱") << QStringLiteral("de1.example.com");
    }
    void name()
    {
        QFETCH(QString, raw);
        QFETCH(QString, name);
        QCOMPARE(make(raw).name(), name);
    }

    void description_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("description");
        QTest::newRow("usage only") << QStringLiteral("🇩🇪 Frankfurt|📊 12 GB") << QString();
        // The text after the marker can be standard base64, URL-safe unpadded base64 or
        // percent-encoding; each decodes to UTF-8 text.
        QTest::newRow("base64 text") << (QStringLiteral("A?serverDescription=") + b64(QStringLiteral("Быстрый узел")))
                                     << QStringLiteral("Быстрый узел");
        QTest::newRow("url base64 unpadded")
            << QStringLiteral("A?serverDescription=0J_RgA") << QStringLiteral("Пр");
        QTest::newRow("percent text") << QStringLiteral("A?serverDescription=%D0%9F%D1%80%20x") << QStringLiteral("Пр x");
        // Decoding stops at a second marker, so only the first payload ("one") counts.
        QTest::newRow("second marker ends it")
            << (QStringLiteral("A?serverDescription=") + b64(QStringLiteral("one")) +
                QStringLiteral("?serverDescription=two"))
            << QStringLiteral("one");
        // Without a marker, the parts after the first '|' are joined with single spaces once emoji
        // are stripped. The usage part "📊 5GB" is dropped and the double space in "low  ping"
        // folds, giving "fast low ping".
        QTest::newRow("parts joined") << QStringLiteral("A|🔥 fast | 📊 5GB|low  ping") << QStringLiteral("fast low ping");
        QTest::newRow("none") << QStringLiteral("Plain") << QString();
    }
    void description()
    {
        QFETCH(QString, raw);
        QFETCH(QString, description);
        QCOMPARE(make(raw).description(), description);
    }

    void details_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("details");
        // Labels for protocol, network and security are joined by " · ". The security label is
        // left out for "none", as the tcp, kcp and httpupgrade rows show.
        QTest::newRow("vless ws tls") << "vless" << "ws" << "tls" << "VLESS · WebSocket · TLS";
        QTest::newRow("vless reality") << "vless" << "tcp" << "reality" << "VLESS · TCP · Reality";
        // "hysteria" shows as a single label whatever the network and security, while "hysteria1"
        // keeps its TLS label and drops the udp network.
        QTest::newRow("hysteria2 tls") << "hysteria" << "hysteria" << "tls" << "Hysteria2";
        // A protocol without a label passes through as given, while the tcp network still gets its
        // label.
        QTest::newRow("unlisted tcp") << "foo" << "tcp" << "none" << "foo · TCP";
        QTest::newRow("grpc") << "trojan" << "grpc" << "tls" << "Trojan · gRPC · TLS";
        QTest::newRow("kcp") << "vmess" << "kcp" << "none" << "VMess · mKCP";
        QTest::newRow("httpupgrade") << "vless" << "httpupgrade" << "none" << "VLESS · HTTPUpgrade";
        QTest::newRow("xhttp") << "vless" << "xhttp" << "none" << "VLESS · XHTTP";
        QTest::newRow("hysteria1") << "hysteria1" << "udp" << "tls" << "Hysteria · TLS";
        // The udp-based protocols in these rows show only the protocol label.
        QTest::newRow("wireguard") << "wireguard" << "udp" << "none" << "WireGuard";
        QTest::newRow("amneziawg") << "amneziawg" << "udp" << "none" << "AmneziaWG";
        QTest::newRow("shadowsocks") << "shadowsocks" << "tcp" << "none" << "Shadowsocks · TCP";
    }
    void details()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, network);
        QFETCH(QString, security);
        QFETCH(QString, details);
        // An empty raw name keeps the name out of the result, so only protocol, network and
        // security shape it.
        QCOMPARE(make(QString(), protocol, QStringLiteral("h.example"), 443, network, security).details(), details);
    }

    void countryCode_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("code");
        // A flag made of two regional indicators wins over any place word, wherever it appears.
        // Without one, words are matched case-insensitively in Latin or Cyrillic.
        QTest::newRow("flag wins over word") << QStringLiteral("🇩🇪 Frankfurt Amsterdam") << QStringLiteral("DE");
        QTest::newRow("flag later") << QStringLiteral("Node 🇺🇸") << QStringLiteral("US");
        QTest::newRow("russian word") << QStringLiteral("Нидерланды #1") << QStringLiteral("NL");
        QTest::newRow("case folded") << QStringLiteral("LONDON-2") << QStringLiteral("GB");
        // The table's order decides, not the word's place in the text: "Moscow via Warsaw" gives
        // PL, so the Warsaw entry is checked before the Moscow one.
        QTest::newRow("order of table") << QStringLiteral("Moscow via Warsaw") << QStringLiteral("PL");
        QTest::newRow("cyrillic upper") << QStringLiteral("МОСКВА") << QStringLiteral("RU");
        QTest::newRow("new york") << QStringLiteral("New York") << QStringLiteral("US");
        QTest::newRow("none") << QStringLiteral("Tokyo") << QString();
        // A single regional indicator is not a flag, and "x" matches no word, so the result is
        // empty.
        QTest::newRow("single indicator") << QStringLiteral("🇩 x") << QString();
    }
    void countryCode()
    {
        QFETCH(QString, raw);
        QFETCH(QString, code);
        const auto c = make(raw).countryCode();
        // An empty optional is mapped to an empty string so the "none" rows compare.
        QCOMPARE(c.value_or(QString()), code);
    }

    void placeholderAndStub_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("stub");
        QTest::newRow("zero host") << "0.0.0.0" << 443 << true << false;
        QTest::newRow("loopback") << "127.0.0.1" << 443 << true << false;
        QTest::newRow("port one") << "a.example" << 1 << true << false;
        QTest::newRow("ordinary") << "a.example" << 443 << false << false;
        QTest::newRow("one word") << "nodename" << 443 << false << true;
        QTest::newRow("localhost") << "localhost" << 443 << false << false;
        QTest::newRow("ipv6") << "2001:db8::1" << 443 << false << false;
        QTest::newRow("empty") << "" << 443 << false << false;
        // The placeholder check wins: a one-word host with port 0 is a placeholder and not a stub.
        QTest::newRow("one word placeholder port") << "nodename" << 0 << true << false;
    }
    void placeholderAndStub()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, placeholder);
        QFETCH(bool, stub);
        const Server s = make(QString(), QStringLiteral("vless"), host, port);
        QCOMPARE(s.isPlaceholder(), placeholder);
        QCOMPARE(s.isStub(), stub);
    }

    void stubNeedsNoConfig()
    {
        // The same one-word host that counts as a stub in placeholderAndStub stops being one once
        // a full configuration is attached.
        const Server s = make(QString(), QStringLiteral("vless"), QStringLiteral("nodename"), 443,
                              QStringLiteral("tcp"), QStringLiteral("none"), Json{{"outbounds", Json::array()}});
        QVERIFY(!s.isStub());
    }

    void kinds()
    {
        // udpOnly holds for the two udp protocols checked here and not for vless.
        QVERIFY(make(QString(), QStringLiteral("hysteria")).udpOnly());
        QVERIFY(make(QString(), QStringLiteral("amneziawg")).udpOnly());
        QVERIFY(!make(QString(), QStringLiteral("vless")).udpOnly());
        // An object under the extra outbound member turns viaMihomo on, and mihomoProxy returns
        // that object. The case below shows that a number in the same place yields neither.
        const Server m(QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("tuic"), QStringLiteral("h"), 1,
                       QStringLiteral("udp"), QStringLiteral("tls"),
                       Json{{"protocol", "tuic"}, {"mihomo", {{"server", "h"}}}});
        QVERIFY(m.viaMihomo());
        QCOMPARE(js(*m.mihomoProxy()), QStringLiteral("{\"server\":\"h\"}"));
        const Server notMap(QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("tuic"), QStringLiteral("h"), 1,
                            QStringLiteral("udp"), QStringLiteral("tls"), Json{{"mihomo", 1}});
        QVERIFY(!notMap.viaMihomo());
        QVERIFY(!notMap.mihomoProxy());
    }

    void balancers()
    {
        // The configuration mixes entries that must be skipped: a non-object outbound, an empty
        // tag, an untagged outbound and a non-object balancer. Selectors match tag prefixes. "nl"
        // takes nl-1 and nl-2, "de" takes de-1, "nl-1" adds nothing new, and "d" adds only direct.
        // That gives nl-1, nl-2, de-1, direct: tags are grouped by selector order, outbound order
        // holds within each selector, and each tag appears once.
        const Json config = Json::parse("{\n            \"outbounds\": [{\"tag\": \"nl-1\"}, {\"tag\": \"de-1\"}, {\"tag\": \"nl-2\"}, {\"protocol\": \"freedom\"},\n                          {\"tag\": \"\"}, 5, {\"tag\": \"direct\"}],\n            \"routing\": {\"balancers\": [7, {\"selector\": [\"nl\", \"de\", \"nl-1\"]}, {\"selector\": [\"d\"]}]}\n        }");
        const Server s = make(QString(), QStringLiteral("vless"), QStringLiteral("h.example"), 443,
                              QStringLiteral("tcp"), QStringLiteral("none"), config);
        QCOMPARE(s.balancerOutbounds(),
                 QStringList({QStringLiteral("nl-1"), QStringLiteral("nl-2"), QStringLiteral("de-1"),
                              QStringLiteral("direct")}));
        QVERIFY(s.isBalancer());
        const Server plain = make(QString(), QStringLiteral("vless"), QStringLiteral("h.example"), 443,
                                  QStringLiteral("tcp"), QStringLiteral("none"), Json{{"outbounds", {{{"tag", "a"}}}}});
        // A single outbound with no balancers is not a balancer.
        QVERIFY(!plain.isBalancer());
        const Server weird = make(QString(), QStringLiteral("vless"), QStringLiteral("h.example"), 443,
                                  QStringLiteral("tcp"), QStringLiteral("none"), Json{{"routing", 3}});
        // A "routing" member that is not an object yields an empty list rather than a failure.
        QVERIFY(weird.balancerOutbounds().isEmpty());
    }

    void stripEmojiRules_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // The combining keycap mark is removed and the digit before it stays.
        QTest::newRow("keycap") << QStringLiteral("1\u20E3 one") << QStringLiteral("1 one");
        QTest::newRow("joiner and selector") << QStringLiteral("a\u200D\uFE0Fb") << QStringLiteral("ab");
        // Arrow signs are removed, and the spaces they leave at the ends are trimmed.
        QTest::newRow("arrows") << QStringLiteral("→ go ⬆") << QStringLiteral("go");
        // Tag characters outside the Basic Multilingual Plane are removed as surrogate pairs.
        QTest::newRow("tags") << QStringLiteral("x\U000E0067\U000E0062y") << QStringLiteral("xy");
        // Tabs and newlines count as spaces and fold into one, while Cyrillic letters stay.
        QTest::newRow("cyrillic kept") << QStringLiteral("Москва\t\n 1") << QStringLiteral("Москва 1");
        // An unpaired high surrogate is kept rather than dropped.
        QTest::newRow("lone surrogate kept") << QString(QChar(0xD83D)) + QStringLiteral(" a") << QString(QChar(0xD83D)) + QStringLiteral(" a");
    }
    void stripEmojiRules()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(stripEmoji(in), out);
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
