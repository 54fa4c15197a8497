/*
 * Checks that parseJson refuses text nested deeper than 256 open levels but still reads shallow or
 * sibling-heavy text. It also checks that ordinary reading is unchanged: key order is kept, and
 * whitespace around a scalar is ignored. Trailing text, bad UTF-8, empty input and unclosed input
 * each give a discarded value.
 */
#include "core/json.h"

#include <QTest>

using namespace kiv;

namespace {

// Builds depth copies of open, then inner, then depth copies of close; nested(2, "[", "]") gives
// "[[0]]".
std::string nested(int depth, const char *open, const char *close, const std::string &inner = "0")
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nestingLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        const auto row = [](const char *name, const std::string &text, bool readable) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << readable;
        };
        row("arrays at the limit", nested(256, "[", "]"), true);
        row("arrays past the limit", nested(257, "[", "]"), false);
        // Each repetition opens one object and the inner {} opens one more, so 255 repetitions
        // make 256 levels and 256 repetitions make 257.
        row("objects at the limit", nested(255, "{\"a\":", "}", "{}"), true);
        row("objects past the limit", nested(256, "{\"a\":", "}", "{}"), false);
        // Each repetition opens an object and an array, so 129 repetitions make 258 levels.
        row("mixed past the limit", nested(129, "{\"a\":[", "]}"), false);
        row("far past the limit", nested(100000, "[", "]"), false);
        // Depth counts open levels, not levels seen: many shallow siblings read.
        std::string siblings = "[";
        for (int i = 0; i < 2000; ++i)
            siblings += (i ? "," : "") + nested(200, "[", "]");
        row("many siblings below the limit", siblings + "]", true);
        // The root plus the second run of 256 arrays reach 257 open levels, even though 200 levels
        // were opened and closed before them.
        row("past the limit after closed levels", "[" + nested(200, "[", "]") + "," + nested(256, "[", "]") + "]",
            false);
        // One object plus 255 arrays makes 256 levels, so the root object counts as a level.
        row("limit counts from the root", "{\"a\":" + nested(255, "[", "]") + "}", true);
    }
    void nestingLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        const Json j = parseJson(text.toStdString());
        QCOMPARE(!j.is_discarded(), readable);
    }

    void readsAsBefore_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("compact");
        QTest::newRow("keys keep their order")
            << QByteArray(R"({"b": 1, "a": [true, null, "x"]})") << QByteArray(R"({"b":1,"a":[true,null,"x"]})");
        QTest::newRow("scalar") << QByteArray(" 12 ") << QByteArray("12");
        QTest::newRow("trailing text") << QByteArray("{} x") << QByteArray();
        QTest::newRow("bad UTF-8") << QByteArray("\"\xff\"") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        QTest::newRow("unclosed") << QByteArray("[1, 2") << QByteArray();
    }
    void readsAsBefore()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, compact);
        const Json j = parseJson(text.toStdString());
        // An empty expected form marks a row whose text must come back discarded; every other row
        // compares the compact dump.
        if (compact.isEmpty())
            QVERIFY(j.is_discarded());
        else
            QCOMPARE(QByteArray::fromStdString(j.dump()), compact);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
