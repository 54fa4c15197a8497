#include "core/json_pack.h"
#include "features/subscription/domain/server.h"

#include <QTest>

using namespace kiv;

namespace {

Json bigArray(std::size_t n)
{
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(int(i % 300) - 150);
    return a;
}

Json wideObject(int n)
{
    Json o = Json::object();
    auto &members = *o.get_ptr<Json::object_t *>();
    members.reserve(std::size_t(n));
    // Reverse order: the packed form must keep insertion order, not sort.
    // Keys are distinct, so they go straight to the back.
    for (int i = n; i > 0; --i)
        members.std::vector<Json::object_t::value_type>::emplace_back("k" + std::to_string(i), i);
    return o;
}

} // namespace

class TestPackedJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("scalars") << QByteArray(R"([null,true,false,0,127,128,255,256,65535,65536,4294967295,)"
                                               R"(4294967296,18446744073709551615,-1,-32,-33,-128,-129,)"
                                               R"(-32768,-32769,-2147483648,-2147483649,-9223372036854775808])");
        QTest::addRow("floats") << QByteArray(R"([0.5,-1.25,1e300,3.141592653589793,1.0,-0.0])");
        QTest::addRow("strings") << QByteArray(R"(["", "a", "0123456789012345678901234567890", )"
                                               R"("01234567890123456789012345678901", "Привет 🇩🇪 \u0000 x"])");
        QTest::addRow("outbound") << QByteArray(
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,)"
            R"("users":[{"id":"u","encryption":"none","flow":""}]}]},"streamSettings":{"network":"ws",)"
            R"("security":"tls","wsSettings":{"path":"/p","host":"h"},"tlsSettings":{"serverName":"h",)"
            R"("alpn":["h2","http/1.1"]}},"zeta":1,"alpha":2})");
        QTest::addRow("empty containers") << QByteArray(R"({"a":{},"b":[],"c":[[],{}]})");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, text);
        const Json value = Json::parse(text.toStdString());
        const auto bytes = packJson(value);
        const Json back = unpackJson(bytes);
        QVERIFY(!back.is_discarded());
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(value.dump()));
        QVERIFY(back == value);
    }

    // Lengths and counts past each short header, against the library's reader.
    void longHeaders_data()
    {
        QTest::addColumn<int>("size");
        for (int n : {15, 16, 31, 32, 255, 256, 65535, 65536})
            QTest::addRow("%d", n) << n;
    }

    void longHeaders()
    {
        QFETCH(int, size);
        const Json value = Json{{"s", std::string(std::size_t(size), 'x')},
                                {"a", bigArray(std::size_t(size))},
                                {"o", wideObject(std::min(size, 256))}};
        const Json back = unpackJson(packJson(value));
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(value.dump()));
        QCOMPARE(QString::fromStdString(back["o"].begin().key()), QStringLiteral("k%1").arg(std::min(size, 256)));
    }

    void unreadableBytesGiveDiscarded()
    {
        QVERIFY(unpackJson({0xdb, 0xff, 0xff}).is_discarded());
        QVERIFY(unpackJson({}).is_discarded());
    }

    // A server keeps what it was given, whatever its copies and edits do.
    void serverKeepsItsValues()
    {
        const Json outbound = Json::parse(R"({"tag":"proxy","protocol":"vless","mihomo":{"type":"x"},"b":1,"a":2})");
        const Json config = Json::parse(R"({"outbounds":[{"tag":"proxy-0"}],"routing":{}})");
        const Server s(QStringLiteral("vless://x"), QStringLiteral("Name"), QStringLiteral("vless"),
                       QStringLiteral("h.example"), 443, QStringLiteral("tcp"), QStringLiteral("none"), outbound,
                       config);
        QCOMPARE(QString::fromStdString(s.outbound().dump()), QString::fromStdString(outbound.dump()));
        QVERIFY(s.hasConfig());
        QCOMPARE(QString::fromStdString(s.config()->dump()), QString::fromStdString(config.dump()));
        QVERIFY(s.viaMihomo());
        QCOMPARE(QString::fromStdString(s.mihomoProxy()->dump()), QStringLiteral(R"({"type":"x"})"));
        QCOMPARE(s.id(), QStringLiteral("vless|h.example|443|tcp|Name"));

        Json changed = s.outbound();
        changed["tag"] = "other";
        QVERIFY(s.outbound()["tag"] == "proxy");

        const Server copy = s;
        const Server edited = s.edited(QStringLiteral("New"), QStringLiteral("h2"), 8443, QStringLiteral("ws"),
                                       QStringLiteral("tls"), Json::object(), std::nullopt, std::nullopt);
        QCOMPARE(copy.id(), s.id());
        QCOMPARE(edited.id(), QStringLiteral("vless|h2|8443|ws|New"));
        QCOMPARE(edited.sourceText(), s.sourceText());
        QVERIFY(!edited.hasConfig());
        QVERIFY(!edited.viaMihomo());
        QCOMPARE(QString::fromStdString(s.outbound().dump()), QString::fromStdString(outbound.dump()));

        const Server custom = s.edited(s.rawName(), s.host(), s.port(), s.network(), s.security(), outbound,
                                       std::nullopt, QStringLiteral("my-id"));
        QCOMPARE(custom.id(), QStringLiteral("my-id"));
        QCOMPARE(Server().id(), QStringLiteral("||0||"));
        QVERIFY(Server().outbound() == Json::object());
    }
};

QTEST_GUILESS_MAIN(TestPackedJson)
#include "tst_packed_json.moc"
