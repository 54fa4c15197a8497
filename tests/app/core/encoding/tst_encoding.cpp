/*
 * Table-driven tests of the encoding helpers. They cover strict Base64 that accepts either
 * alphabet but never both in one string, and strict UTF-8. They also cover loose Base64-to-text
 * that skips whitespace and stray '=', percent decoding that leaves undecodable escapes as
 * written, and the text form of JSON values. The loose test checks on every row that the
 * optional-returning form and the throwing form agree.
 */
#include "core/encoding/encoding.h"

#include <QTest>

using namespace kiv;
using namespace kiv::encoding;

class TestEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void strictBase64_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("padded") << QStringLiteral("aGVsbG8=") << true << QByteArray("hello");
        // Padding is optional, so seven characters decode the same as the padded eight.
        QTest::newRow("unpadded") << QStringLiteral("aGVsbG8") << true << QByteArray("hello");
        QTest::newRow("two pad") << QStringLiteral("aGk=") << true << QByteArray("hi");
        // '-' and '_' decode like '+' and '/' from the standard alphabet.
        QTest::newRow("url alphabet") << QStringLiteral("-_8") << true << QByteArray("\xfb\xff", 2);
        QTest::newRow("standard alphabet") << QStringLiteral("+/8=") << true << QByteArray("\xfb\xff", 2);
        // One string may use only one alphabet, so '+' together with '_' fails.
        QTest::newRow("mixed alphabets") << QStringLiteral("+_8=") << false << QByteArray();
        // Five characters leave one over after a group of four, and a single character carries
        // only 6 bits, too few for a byte.
        QTest::newRow("one left over") << QStringLiteral("aGVsb") << false << QByteArray();
        QTest::newRow("blank inside") << QStringLiteral("aGVs bG8=") << false << QByteArray();
        QTest::newRow("pad in middle") << QStringLiteral("aG=sbG8=") << false << QByteArray();
        // "aGk=" is already four characters, so the second '=' breaks the length rule.
        QTest::newRow("bad padding length") << QStringLiteral("aGk==") << false << QByteArray();
        // Three pads would leave one data character in the group, which cannot make a byte.
        QTest::newRow("three pads") << QStringLiteral("a===") << false << QByteArray();
        // Empty input succeeds with empty bytes.
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("non ascii") << QStringLiteral("aGVsbG8é") << false << QByteArray();
    }
    void strictBase64()
    {
        QFETCH(QString, in);
        QFETCH(bool, ok);
        QFETCH(QByteArray, out);
        const auto r = decodeBase64Strict(in);
        // The out column is read only for accepted rows.
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, out);
    }

    void strictUtf8()
    {
        // Each of the two Cyrillic letters takes two bytes.
        QCOMPARE(decodeUtf8Strict(QByteArray("\xd0\x9f\xd1\x80")).value(), QStringLiteral("Пр"));
        QVERIFY(!decodeUtf8Strict(QByteArray("a\xff")).has_value());
        // A lead byte with no continuation byte after it is rejected.
        QVERIFY(!decodeUtf8Strict(QByteArray("\xd0")).has_value()); // truncated sequence
        // UTF-8 encodings of surrogate code points are rejected, not passed through.
        QVERIFY(!decodeUtf8Strict(QByteArray("\xed\xa0\x80")).has_value()); // encoded surrogate
        // Base64 that decodes fine but yields invalid UTF-8 fails the combined form.
        QVERIFY(!decodeBase64Utf8Strict(QStringLiteral("/w")).has_value());
        QCOMPARE(decodeBase64Utf8Strict(QStringLiteral("0J_RgA")).value(), QStringLiteral("Пр"));
    }

    void looseBase64_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << QStringLiteral("aGVsbG8=") << true << QStringLiteral("hello");
        // Spaces, tabs, CR and LF are skipped anywhere in the input.
        QTest::newRow("white space and lines") << QStringLiteral(" aGVs\r\nbG8\t= \n") << true << QStringLiteral("hello");
        // '=' is dropped wherever it appears, not only at the end.
        QTest::newRow("stray equals") << QStringLiteral("aG=Vs=bG8") << true << QStringLiteral("hello");
        QTest::newRow("url alphabet") << QStringLiteral("0J_RgA") << true << QStringLiteral("Пр");
        // Invalid UTF-8 becomes U+FFFD here instead of failing as in the strict form.
        QTest::newRow("bad utf8 replaced") << QStringLiteral("Yf8") << true << QStringLiteral("a\uFFFD");
        // Skipping characters does not rescue a leftover lone character.
        QTest::newRow("one left over") << QStringLiteral("aGVsb") << false << QString();
        QTest::newRow("outside alphabet") << QStringLiteral("aGV*bG8") << false << QString();
        // ':', '/' and '@' fall outside both alphabets, so a share link is never taken for Base64.
        QTest::newRow("link text") << QStringLiteral("vless://x@y:1") << false << QString();
    }
    void looseBase64()
    {
        QFETCH(QString, in);
        QFETCH(bool, ok);
        QFETCH(QString, out);
        const auto r = tryDecodeBase64Loose(in);
        QCOMPARE(r.has_value(), ok);
        if (ok) {
            QCOMPARE(*r, out);
            // The throwing form gives the same text, or throws DecodeError exactly where the
            // optional form is empty.
            QCOMPARE(decodeBase64Loose(in), out);
        } else {
            QVERIFY_THROWS_EXCEPTION(DecodeError, decodeBase64Loose(in));
        }
    }

    void percent_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("blank") << QStringLiteral("a%20b") << QStringLiteral("a b");
        // '+' stays a plus sign and is not read as a space.
        QTest::newRow("plus stays") << QStringLiteral("a+b%2B") << QStringLiteral("a+b+");
        // Hex digits in escapes may be upper or lower case, and the decoded bytes are read as
        // UTF-8.
        QTest::newRow("utf8 bytes") << QStringLiteral("%D0%9F%d1%80") << QStringLiteral("Пр");
        QTest::newRow("raw emoji and escape") << QStringLiteral("🇩🇪%20Берлин") << QStringLiteral("🇩🇪 Берлин");
        // Raw characters and escapes may share one character's neighbourhood; here a raw letter
        // sits next to an escaped one.
        QTest::newRow("raw and split escape") << QStringLiteral("П%D1%80") << QStringLiteral("Пр");
        // A '%' without two hex digits after it is kept as written.
        QTest::newRow("lone percent") << QStringLiteral("100% fast") << QStringLiteral("100% fast");
        QTest::newRow("truncated escape") << QStringLiteral("ab%2") << QStringLiteral("ab%2");
        QTest::newRow("percent at end") << QStringLiteral("ab%") << QStringLiteral("ab%");
        // An escape whose bytes are not valid UTF-8 is kept as written.
        QTest::newRow("bad utf8") << QStringLiteral("a%FFb") << QStringLiteral("a%FFb");
        QTest::newRow("truncated utf8") << QStringLiteral("x%D0") << QStringLiteral("x%D0");
        QTest::newRow("nothing to do") << QStringLiteral("Москва") << QStringLiteral("Москва");
    }
    void percent()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(percentDecode(in), out);
    }

    void textForm()
    {
        // Numbers and booleans become their JSON text, strings lose their quotes, null becomes an
        // empty string, and objects become compact JSON.
        QCOMPARE(jsonTextForm(Json(443)), QStringLiteral("443"));
        QCOMPARE(jsonTextForm(Json("x")), QStringLiteral("x"));
        QCOMPARE(jsonTextForm(Json(true)), QStringLiteral("true"));
        QCOMPARE(jsonTextForm(Json(nullptr)), QString());
        QCOMPARE(jsonTextForm(Json::parse(R"({"a":[1]})")), QStringLiteral(R"({"a":[1]})"));
    }
};

QTEST_GUILESS_MAIN(TestEncoding)
#include "tst_encoding.moc"
