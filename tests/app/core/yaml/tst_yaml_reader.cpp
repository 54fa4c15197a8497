/*
 * Checks loadYaml and YamlValue: how plain scalars are typed, how merge keys and aliases expand,
 * and which documents are rejected. The load helper turns a failed parse into a text value plus a
 * warning, so a data-driven check fails on its comparison instead of dereferencing an empty root.
 * Tests about failure call loadYaml directly and expect root to be empty and error to be set.
 * Expected JSON is written as the text js makes of toJson, so key order in those strings is the
 * order the reader keeps.
 */
#include "core/yaml/yaml_reader.h"
#include "test_json.h"

#include <QtTest>

using namespace kiv;
using kiv::test::js;

// Registers the Kind enum so it can serve as a QTest data column type.
Q_DECLARE_METATYPE(kiv::YamlValue::Kind)

class TestYamlReader : public QObject
{
    Q_OBJECT

private:
    // On failure the error is logged and a text value stands in, so a kind or text comparison
    // shows the failure without dereferencing an empty root.
    static YamlValue load(const std::string &text)
    {
        YamlLoadResult r = loadYaml(text);
        if (!r.root)
            qWarning() << r.error;
        return r.root.value_or(YamlValue::text("<load error>"));
    }

private Q_SLOTS:
    void scalarTyping_data()
    {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<YamlValue::Kind>("kind");
        QTest::addColumn<QString>("text");
        using K = YamlValue::Kind;
        // The text column keeps an int's spelling, so 0123 and 0x1bb stay as written, while
        // booleans come back as lower-case true or false whatever their case.
        QTest::newRow("int") << "v: 443" << K::Int << "443";
        QTest::newRow("negative int") << "v: -12" << K::Int << "-12";
        QTest::newRow("int written with zeros") << "v: 0123" << K::Int << "0123";
        QTest::newRow("hex") << "v: 0x1bb" << K::Int << "0x1bb";
        QTest::newRow("octal") << "v: 0o17" << K::Int << "0o17";
        // A number too large for 64 bits is not an error: it falls back to text.
        QTest::newRow("int beyond 64 bits") << "v: 123456789012345678901234" << K::Text << "123456789012345678901234";
        QTest::newRow("float") << "v: 1.5" << K::Float << "1.5";
        QTest::newRow("float exponent") << "v: 1e5" << K::Float << "1e5";
        QTest::newRow("inf") << "v: .inf" << K::Float << ".inf";
        QTest::newRow("true") << "v: true" << K::Bool << "true";
        QTest::newRow("True") << "v: True" << K::Bool << "true";
        QTest::newRow("false") << "v: FALSE" << K::Bool << "false";
        // Only true and false, in any case, are booleans; yes and on stay text.
        QTest::newRow("yes stays text") << "v: yes" << K::Text << "yes";
        QTest::newRow("on stays text") << "v: on" << K::Text << "on";
        QTest::newRow("null") << "v: null" << K::Null << "";
        QTest::newRow("tilde") << "v: ~" << K::Null << "";
        QTest::newRow("empty") << "v:" << K::Null << "";
        // Any quoted scalar is text, even when it reads as a number, bool or null.
        QTest::newRow("double quoted number") << "v: \"443\"" << K::Text << "443";
        QTest::newRow("single quoted bool") << "v: 'true'" << K::Text << "true";
        QTest::newRow("quoted null") << "v: \"null\"" << K::Text << "null";
        QTest::newRow("str tag") << "v: !!str 443" << K::Text << "443";
        QTest::newRow("int tag") << "v: !!int 443" << K::Int << "443";
        QTest::newRow("dotted version") << "v: 1.2.3" << K::Text << "1.2.3";
        QTest::newRow("lone sign") << "v: -x" << K::Text << "-x";
        // A lone sign is text whether it follows a key in block or flow style.
        QTest::newRow("flow lone sign") << "{v: -}" << K::Text << "-";
        QTest::newRow("uuid") << "v: 8f6e2a1c-0000-4000-8000-000000000000" << K::Text
                              << "8f6e2a1c-0000-4000-8000-000000000000";
        QTest::newRow("json number") << "{\"v\": 443}" << K::Int << "443";
        QTest::newRow("json text") << "{\"v\": \"443\"}" << K::Text << "443";
        QTest::newRow("json bool") << "{\"v\": false}" << K::Bool << "false";
    }

    void scalarTyping()
    {
        QFETCH(QString, yaml);
        QFETCH(YamlValue::Kind, kind);
        QFETCH(QString, text);
        const YamlValue root = load(yaml.toStdString());
        const YamlValue *v = root.find("v");
        QVERIFY(v);
        QCOMPARE(v->kind(), kind);
        QCOMPARE(v->qtext(), text);
    }

    void intValues()
    {
        // 0x1bb reads as 443; b is exactly the smallest int64, and c, one past the largest, is
        // text.
        const YamlValue root = load("a: 0x1bb\nb: -9223372036854775808\nc: 9223372036854775808\n");
        QCOMPARE(root.find("a")->intValue(), 443);
        QCOMPARE(root.find("b")->intValue(), std::numeric_limits<std::int64_t>::min());
        QVERIFY(root.find("c")->isText());
    }

    void mergeKeys()
    {
        const YamlValue root = load(R"(
base: &base
  type: vless
  port: 443
  tls: true
extra: &extra
  port: 8443
  network: ws
one:
  <<: *base
  name: a
  tls: false
two:
  name: b
  <<: [*extra, *base]
quoted:
  '<<': *base
)");
        // Local keys beat merged ones: tls is false although base sets it true, and the merged
        // keys come first because "<<" is the first key.
        QCOMPARE(js(*root.find("one")->toJson()), QStringLiteral(R"({"type":"vless","port":443,"name":"a","tls":false})"));
        // Of several merged maps the first wins; the merged keys stand where "<<" stood.
        QCOMPARE(js(*root.find("two")->toJson()),
                 QStringLiteral(R"({"name":"b","port":8443,"network":"ws","type":"vless","tls":true})"));
        // A quoted "<<" is an ordinary key.
        QVERIFY(root.find("quoted")->find("<<"));
        QVERIFY(root.find("quoted")->find("<<")->isMap());
    }

    void mergeOfScalarFails()
    {
        // Merging an alias of a scalar, or a sequence of scalars, fails the whole load.
        QVERIFY(!loadYaml("a: &a 1\nb:\n  <<: *a\n").root);
        QVERIFY(!loadYaml("b:\n  <<: [1, 2]\n").root);
    }

    void aliasesAreCopies()
    {
        const YamlValue root = load("a: &x [1, {k: v}]\nb: *x\nc: *x\n");
        // Each alias expands to a full copy of the anchored value in the output.
        QCOMPARE(js(*root.toJson()), QStringLiteral(R"({"a":[1,{"k":"v"}],"b":[1,{"k":"v"}],"c":[1,{"k":"v"}]})"));
    }

    void hostileDocuments_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        // a0 holds 10 items and each later anchor holds 10 aliases of the one before, so fully
        // expanded a9 would hold 10^10 items.
        std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
        for (int i = 1; i < 10; ++i) {
            const std::string p = "*a" + std::to_string(i - 1);
            bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + p + ", " + p + ", " + p + ", " + p +
                    ", " + p + ", " + p + ", " + p + ", " + p + ", " + p + ", " + p + "]\n";
        }
        QTest::newRow("alias bomb") << QByteArray::fromStdString(bomb);
        // 5000 balanced brackets versus 200000 never closed; both must be rejected.
        QTest::newRow("deep flow nesting") << QByteArray(5000, '[') + QByteArray(5000, ']');
        QTest::newRow("very deep flow nesting") << QByteArray(200000, '[');
        std::string deep;
        for (int i = 0; i < 150; ++i)
            deep += std::string(std::size_t(i) * 2, ' ') + "k:\n";
        QTest::newRow("deep block nesting") << QByteArray::fromStdString(deep);
        // Each alias alone is shallow; together they pass the depth cap.
        std::string chain = "a0: &a0 [[[[[[[[[[1]]]]]]]]]]\n";
        for (int i = 1; i < 12; ++i)
            chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [[[[[[[[[[*a" + std::to_string(i - 1) +
                     "]]]]]]]]]]\n";
        QTest::newRow("deep through aliases") << QByteArray::fromStdString(chain);
        QTest::newRow("recursive alias") << QByteArray("a: &a [1, *a]\n");
        QTest::newRow("unknown alias") << QByteArray("a: *nope\n");
        QTest::newRow("bad indentation") << QByteArray("a:\n  b: 1\n c: 2\n");
        QTest::newRow("unclosed flow") << QByteArray("{a: [1, 2}\n");
        QTest::newRow("bad escape") << QByteArray("a: \"\\q\"\n");
        QTest::newRow("truncated escape") << QByteArray("a: \"\\u12");
    }

    void hostileDocuments()
    {
        QFETCH(QByteArray, yaml);
        const YamlLoadResult r = loadYaml(yaml.toStdString());
        QVERIFY(!r.root);
        QVERIFY(!r.error.isEmpty());
    }

    void nodeCapCountsExpansion()
    {
        // Without expansion the values come to about 16 nodes: the root, a's 11, b's sequence and
        // three aliases. Expanded, b alone holds 3 × 11 = 33, so a cap of 30 fails only if
        // expansion is counted.
        const std::string text = "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\nb: [*a, *a, *a]\n";
        QVERIFY(loadYaml(text).root);
        YamlLimits tight;
        tight.maxNodes = 30;
        QVERIFY(!loadYaml(text, tight).root);
    }

    void emptyAndScalarRoots()
    {
        // An empty document and one holding only a comment both give a null root, not an error.
        QVERIFY(load("").isNull());
        QVERIFY(load("# only a comment\n").isNull());
        QCOMPARE(load("just text").qtext(), QStringLiteral("just text"));
        // Only the first document is read.
        QCOMPARE(load("a: 1\n---\nb: 2\n").entries().size(), std::size_t(1));
    }

    void jsonSurrogatePairs()
    {
        const YamlValue root = load(R"({"name": "\ud83c\udde9\ud83c\uddea Frankfurt \\ud83d", "lone": "a\udc00b"})");
        QCOMPARE(root.find("name")->qtext(), QStringLiteral("🇩🇪 Frankfurt \\ud83d"));
        // A low surrogate with no high one before it becomes U+FFFD.
        QCOMPARE(root.find("lone")->qtext(), QString(QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b")));
    }

    void invalidUtf8IsReplaced()
    {
        // Bytes 0xFF and 0xFE are not valid UTF-8; the reader swaps in U+FFFD rather than failing.
        const YamlValue root = load(std::string("name: \"a\xff\xfe" "b\"\n"));
        const std::optional<Json> j = root.toJson();
        QVERIFY(j);
        QVERIFY(!j->dump().empty()); // dumping would throw on invalid UTF-8
        QVERIFY(root.find("name")->qtext().contains(QChar(0xFFFD)));
    }

    void nonTextKeys()
    {
        const YamlValue root = load("a: {1: x, k: v}\nb: {null: x}\nc: {\"1\": x}\n");
        // A number or null key makes toJson fail for its map and for every map holding it, so root
        // fails because a does; c's quoted "1" is ordinary text.
        QVERIFY(!root.toJson());
        QVERIFY(!root.find("a")->toJson());
        QVERIFY(!root.find("b")->toJson());
        QVERIFY(root.find("c")->toJson());
        // Lookup by text never matches a number key.
        QVERIFY(!root.find("a")->find("1"));
        // qtext renders a map as JSON-like text with its keys written as text, so the number key 1
        // shows as "1".
        QCOMPARE(root.find("a")->qtext(), QStringLiteral(R"({"1":"x","k":"v"})"));
    }
};

// No widgets here, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestYamlReader)
#include "tst_yaml_reader.moc"
