/*
 * Checks that packJson and unpackJson carry JSON values into a packed byte form and back
 * unchanged. The cases cover integers at width boundaries, floats, non-ASCII and NUL-holding
 * texts, key order and long length headers. writeEach drives PackWriter member by member, so the
 * streaming writer can be compared byte for byte with packJson. The last test checks that a Server
 * keeps its outbound and config apart from copies, edits and caller-side changes, and how it forms
 * its id.
 */
#include "core/json_pack.h"
#include "features/subscription/domain/server.h"

#include <QTest>

using namespace kiv;

namespace {

// Values cycle through i % 300 - 150, so i = 0 gives -150 and i = 299 gives 149, mixing negative
// and positive integers.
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
    // Keys run from "k<n>" down to "k1", so the first key shows whether the order survived.
    return o;
}

// Writes a value member by member, texts through the writer's QStringView form.
void writeEach(PackWriter &w, const Json &v)
{
    // Integers, texts, booleans and nulls each go through their own writer call, and containers
    // recurse between begin and end. Every other type, floats among them, goes through value().
    switch (v.type()) {
    case Json::value_t::object:
        w.beginObject();
        for (const auto &[key, item] : v.get_ref<const Json::object_t &>()) {
            w.key(key);
            writeEach(w, item);
        }
        w.end();
        break;
    case Json::value_t::array:
        w.beginArray();
        for (const Json &item : v)
            writeEach(w, item);
        w.end();
        break;
    case Json::value_t::string:
        w.string(QString::fromStdString(v.get<std::string>()));
        break;
    case Json::value_t::boolean:
        w.boolean(v.get<bool>());
        break;
    case Json::value_t::null:
        w.null();
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        // Unsigned values are read as int64. For that reason the writer's scalars row stops at
        // 9223372036854775807, while roundTrip's row goes to 18446744073709551615.
        w.integer(v.get<std::int64_t>());
        break;
    default:
        w.value(v);
    }
}

} // namespace

class TestPackedJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Integers sit on both sides of each width boundary, positive and negative.
        QTest::addRow("scalars") << QByteArray(R"([null,true,false,0,127,128,255,256,65535,65536,4294967295,)"
                                               R"(4294967296,18446744073709551615,-1,-32,-33,-128,-129,)"
                                               R"(-32768,-32769,-2147483648,-2147483649,-9223372036854775808])");
        QTest::addRow("floats") << QByteArray(R"([0.5,-1.25,1e300,3.141592653589793,1.0,-0.0])");
        // Texts of 31 and 32 characters straddle a short-header length; the last text holds
        // multi-byte characters and an escaped NUL.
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
        // The dump comparison also checks key order, which "zeta" before "alpha" exercises.
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(value.dump()));
        QVERIFY(back == value);
    }

    // Lengths and counts past each short header, against the library's reader.
    void longHeaders_data()
    {
        QTest::addColumn<int>("size");
        // Each pair sits on either side of a header size, applied at once to a text length, an
        // array count and an object member count.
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
        // Because wideObject inserts in reverse, the first key must be "k" plus the member count:
        // "k15" for size 15, and "k256" for 65536.
        QCOMPARE(QString::fromStdString(back["o"].begin().key()), QStringLiteral("k%1").arg(std::min(size, 256)));
    }

    // The writer gives the bytes packJson gives for the same value, past every
    // short header and past its own stack room.
    void writerMatchesPacking_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("size");
        QTest::addRow("outbound")
            << QByteArray(
                   R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"u",)"
                   R"("encryption":"none"}]}]},"streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":)"
                   R"("/p"},"tlsSettings":{"serverName":"h","alpn":["h2","http/1.1"]}},"finalmask":{"a":[{}],"b":{}}})")
            << 0;
        QTest::addRow("scalars") << QByteArray(R"([null,true,false,0,127,128,255,256,65535,65536,4294967295,)"
                                               R"(4294967296,9223372036854775807,-1,-32,-33,-128,-129,-32768,)"
                                               R"(-32769,-2147483648,-2147483649,-9223372036854775808,0.5])")
                                 << 0;
        QTest::addRow("texts") << QByteArray("[\"\", \"Привет 🇩🇪\", \"a\\u0000b\", \"q\\\"\\\\\"]") << 0;
        for (int n : {15, 16, 31, 32, 255, 256, 65535, 65536})
            QTest::addRow("%d", n) << QByteArray() << n;
    }

    void writerMatchesPacking()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, size);
        Json value;
        // A zero size marks rows given as text; every other row builds its value from size.
        if (size == 0) {
            value = Json::parse(text.toStdString());
        } else {
            // Members and texts of `size`, with a long container inside an open one.
            value = Json::object();
            value["t"] = std::string(std::size_t(size), 'x');
            value["a"] = bigArray(std::size_t(size));
            value["o"] = wideObject(std::min(size, 300));
            // The long array sits inside a still-open array followed by "after", so the writer
            // must close the inner array and then carry on in the outer one.
            value["n"] = Json::array({bigArray(std::size_t(size)), "after"});
        }
        PackWriter w;
        writeEach(w, value);
        // take() hands back the written bytes, which must match packJson exactly.
        QCOMPARE(w.take(), packJson(value));
    }

    // Unpaired surrogates and other non-ASCII text are written as toUtf8 writes them.
    void writerTextsAsUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("ascii") << QStringLiteral("plain text");
        QTest::addRow("cyrillic") << QStringLiteral("Финляндия");
        QTest::addRow("pair") << QStringLiteral("a\U0001F1E9\U0001F1EA");
        QTest::addRow("lone high") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
        QTest::addRow("lone low at the end") << QStringLiteral("a") + QChar(0xDC00);
        QTest::addRow("long") << QString(40, u'ж');
    }

    void writerTextsAsUtf8()
    {
        QFETCH(QString, text);
        PackWriter w;
        w.beginArray();
        // Both the QStringView form and the literal form of string() go into one array.
        w.string(QStringView(text));
        w.string("literal");
        w.end();
        // The expected bytes come from packJson of the QString's toStdString text, which is its
        // UTF-8 form. Lone surrogates must therefore be written the way that conversion writes
        // them.
        QCOMPARE(w.take(), packJson(Json::array({text.toStdString(), "literal"})));
    }

    void unreadableBytesGiveDiscarded()
    {
        // A short byte sequence that does not unpack, and empty input, both come back discarded.
        QVERIFY(unpackJson({0xdb, 0xff, 0xff}).is_discarded());
        QVERIFY(unpackJson({}).is_discarded());
    }

    // A server keeps what it was given, whatever its copies and edits do.
    void serverKeepsItsValues()
    {
        // The "mihomo" member of this outbound is what mihomoProxy later returns.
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
        // The id joins protocol, host, port, network and name with '|'.
        QCOMPARE(s.id(), QStringLiteral("vless|h.example|443|tcp|Name"));

        Json changed = s.outbound();
        changed["tag"] = "other";
        // Changing a copy of outbound() leaves the server's own value as it was.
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
        // A default server joins its empty fields and port 0 into "||0||", and its outbound is an
        // empty object.
        QCOMPARE(Server().id(), QStringLiteral("||0||"));
        QVERIFY(Server().outbound() == Json::object());
    }
};

QTEST_GUILESS_MAIN(TestPackedJson)
#include "tst_packed_json.moc"
