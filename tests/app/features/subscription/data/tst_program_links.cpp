/*
 * Checks program link handling against fixtures made by an external issuer script. Deep links of
 * several schemes are reduced to the subscription text they carry, or refused with one fixed
 * message. Encrypted links open only with the right key, length and untouched bytes, sealed JSON
 * envelopes open only with a key derived from label and id, and the ping median ignores negative
 * values. The issue helper runs the script once per test with a JSON array of jobs and returns its
 * JSON answer. The crypt and payloadLink helpers build those jobs and hand-made links around the
 * one shared key.
 */
#include "core/crypto/digest.h"
#include "core/service_settings.h"
#include "features/remote/sealed_envelope.h"
#include "features/subscription/data/program_links.h"

#include <QProcess>
#include <QTest>

using namespace kiv;

namespace {

// The shared key as 64 hex digits, which is 32 bytes. It goes to the issuer script in every crypt
// job and to the service settings, while kKey holds the same bytes for direct calls.
const QString kKeyHex = QStringLiteral("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QByteArray kKey = QByteArray::fromHex(kKeyHex.toLatin1());

// Runs the independent issuer of the fixtures.
Json issue(const Json &jobs)
{
    // Writes the whole job array to the script's standard input, then closes it so the script sees
    // end of input. A start failure, a run over 30000 ms or a non-zero exit returns a default
    // Json, which is not an array, so the callers' array and size checks fail.
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral(KIV_FIXTURES "/links/program_links_gen.py")});
    if (!py.waitForStarted())
        return {};
    py.write(QByteArray::fromStdString(jobs.dump()));
    py.closeWriteChannel();
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        return {};
    // The script's standard output is read as one JSON document; the tests index it by job order.
    return parseJson(py.readAllStandardOutput().toStdString());
}

// Builds one encryption job for the issuer. Every call shares kKeyHex and, unless a nonce is
// given, the same fixed nonce, so jobs differ only in their text.
Json crypt(const QString &plain, const QString &nonceHex = QStringLiteral("000102030405060708090a0b0c0d0e0f"))
{
    return {{"crypt", plain.toStdString()}, {"key", kKeyHex.toStdString()}, {"nonce", nonceHex.toStdString()}};
}

// Wraps raw payload bytes the way issued links look: URL-safe base64 without trailing '=' after
// the crypt1 prefix. This lets tampered or hand-built payloads be fed to CryptLink::open.
QString payloadLink(const QByteArray &payload)
{
    return QStringLiteral("kiv://crypt1/")
           + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

class TestProgramLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deepLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result"); // empty: DeepLinkException
        const QString vless = QStringLiteral("vless://u@a.example:443#A");
        const QString trojan = QStringLiteral("trojan://p@b.example:443#B");
        // Each row gives raw link text and the subscription text parseDeepLink must return. The
        // rows show that surrounding spaces are trimmed, the scheme matches in any case and
        // percent escapes in the carried text are decoded. Text in another scheme, or with no
        // scheme, comes back trimmed but otherwise unchanged.
        QTest::newRow("happ add url") << QStringLiteral("happ://add/https://sub.example/x")
                                      << QStringLiteral("https://sub.example/x");
        QTest::newRow("kiv install-config encoded")
            << QStringLiteral("  kiv://install-config?url=https%3A%2F%2Fsub.example%2Fs%3Fa%3D1  ")
            << QStringLiteral("https://sub.example/s?a=1");
        QTest::newRow("incy three slashes import two lines")
            << QStringLiteral("incy:///import/") + vless + QStringLiteral("\n") + trojan
            << vless + QStringLiteral("\n") + trojan;
        QTest::newRow("scheme in capitals") << QStringLiteral("KIV://ADD/https://sub.example/x")
                                            << QStringLiteral("https://sub.example/x");
        QTest::newRow("encoded share link") << QStringLiteral("happ://add/vless%3A%2F%2Fu%40a.example%3A443%23A")
                                            << vless;
        QTest::newRow("other scheme unchanged") << QStringLiteral(" foo://add/https://sub.example/x ")
                                                << QStringLiteral("foo://add/https://sub.example/x");
        QTest::newRow("plain url unchanged") << QStringLiteral("https://sub.example/x")
                                             << QStringLiteral("https://sub.example/x");
        // Refused rows: an empty payload, an unknown path, a form without '//', text that is
        // neither a URL nor a share link, a '%' escape cut short, and an escape that decodes to a
        // byte not valid in UTF-8.
        QTest::newRow("kiv add nothing") << QStringLiteral("kiv://add/") << QString();
        QTest::newRow("happ other path") << QStringLiteral("happ://open/https://sub.example") << QString();
        QTest::newRow("kiv other form") << QStringLiteral("kiv:whatever") << QString();
        QTest::newRow("not importable") << QStringLiteral("kiv://add/hello world") << QString();
        QTest::newRow("truncated escape") << QStringLiteral("kiv://add/https%3A%2F%2Fsub.example%2") << QString();
        QTest::newRow("bad utf-8 escape") << QStringLiteral("kiv://add/https%3A%2F%2Fsub.example%2F%FF") << QString();
    }
    void deepLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        if (result.isEmpty()) {
            // A refusal must throw DeepLinkException. The second call is caught by hand so its
            // message can be compared, and that message is the same text for every refused row.
            QVERIFY_THROWS_EXCEPTION(DeepLinkException, parseDeepLink(text));
            try {
                parseDeepLink(text);
            } catch (const DeepLinkException &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Не удалось добавить подписку: ссылка повреждена"));
            }
        } else {
            QCOMPARE(parseDeepLink(text), result);
        }
    }

    void cryptLinksFromAnIssuer()
    {
        // The 20-character prefix plus 120 'x' gives a 140-character URL.
        const QString url = QStringLiteral("https://sub.example/") + QString(120, QLatin1Char('x')); // several blocks
        const Json links = issue(Json::array({crypt(url), crypt(QStringLiteral("http://sub.example/plain")),
                                              crypt(QStringLiteral("https://a.example/ё"))}));
        QVERIFY(links.is_array() && links.size() == 3);
        const QString link = QString::fromStdString(links[0].get<std::string>());
        // isCrypt accepts a trimmed, capitalised prefix even when the body would not decode, while
        // another path under the same scheme is not a crypt link.
        QVERIFY(CryptLink::isCrypt(QStringLiteral("  KIV://CRYPT1/abc ")));
        QVERIFY(!CryptLink::isCrypt(QStringLiteral("kiv://lim1/abc")));
        QCOMPARE(CryptLink::open(link, kKey).value(), url);
        QCOMPARE(CryptLink::open(QStringLiteral("  ") + link + QStringLiteral("\n"), kKey).value(), url);
        // The third job carries a non-ASCII letter, so the plaintext must be read back as UTF-8.
        QCOMPARE(CryptLink::open(QString::fromStdString(links[2].get<std::string>()), kKey).value(),
                 QStringLiteral("https://a.example/ё"));
        // Not https: nothing.
        QVERIFY(!CryptLink::open(QString::fromStdString(links[1].get<std::string>()), kKey));
        // Another key: nothing.
        QVERIFY(!CryptLink::open(link, crypto::sha256("other")));

        // The standard alphabet with padding reads too.
        const QByteArray payload =
            QByteArray::fromBase64(link.mid(13).toLatin1(), QByteArray::Base64UrlEncoding);
        // link.mid(13) drops the 13-character prefix (6 + 6 + 1) before decoding. Re-encoding the
        // payload with the standard alphabet and padding must still open to the same URL.
        QCOMPARE(CryptLink::open(QStringLiteral("kiv://crypt1/") + QString::fromLatin1(payload.toBase64()), kKey)
                     .value(),
                 url);
        // Any changed byte (nonce, ciphertext or tag) gives nothing.
        for (int i = 0; i < payload.size(); ++i) {
            QByteArray p = payload;
            // XOR with 0x20 flips one bit in exactly one byte per pass. The index is printed on
            // failure to show which position was accepted.
            p[i] = static_cast<char>(p[i] ^ 0x20);
            QVERIFY2(!CryptLink::open(payloadLink(p), kKey), qPrintable(QString::number(i)));
        }
        // 32 bytes is a 16-byte nonce plus a 16-byte tag with no ciphertext, as laid out in
        // cryptLinkLimits. '***' is not base64 at all.
        QVERIFY(!CryptLink::open(payloadLink(payload.left(32)), kKey));
        QVERIFY(!CryptLink::open(QStringLiteral("kiv://crypt1/***"), kKey));

        // The key of the service settings.
        ServiceSettings s;
        // Default settings give the one-argument open no usable key. Once cryptLinkKey holds the
        // hex key and setCurrent is called again, the same link opens.
        ServiceSettings::setCurrent(s);
        QVERIFY(!CryptLink::open(link));
        s.cryptLinkKey = kKeyHex;
        ServiceSettings::setCurrent(s);
        QCOMPARE(CryptLink::open(link).value(), url);
    }

    void cryptLinkLimits()
    {
        // 8192 bytes of ciphertext: the one-byte counter still covers them.
        const QString longest = QStringLiteral("https://") + QString(8192 - 8, QLatin1Char('a'));
        const Json links = issue(Json::array({crypt(longest)}));
        QVERIFY(links.is_array() && links.size() == 1);
        QCOMPARE(CryptLink::open(QString::fromStdString(links[0].get<std::string>()), kKey).value(), longest);

        // One byte more would need a counter of 256: refused, even with a valid tag.
        const QByteArray nonce(16, '\x07');
        const QByteArray data(8193, 'z');
        const QByteArray tag = crypto::hmacSha256(kKey, QByteArrayLiteral("tag") + nonce + data).left(16);
        QVERIFY(!CryptLink::open(payloadLink(nonce + data + tag), kKey));
    }

    void sealedEnvelopes()
    {
        const QString label = QStringLiteral("label-0123");
        const QString id = QStringLiteral("Ab_-1234");
        const QString body = QStringLiteral("{\"url\": \"https://sub.example/") + QString(100, QLatin1Char('q'))
                             + QStringLiteral("\", \"n\": \"ё\"}");
        // The first job seals a JSON object with a 5-byte nonce; the second seals a JSON array
        // with a 12-byte nonce.
        const Json envs = issue(Json::array({
            Json{{"seal", body.toStdString()}, {"label", label.toStdString()}, {"id", id.toStdString()},
                 {"nonce", "0011223344"}},
            Json{{"seal", "[1, 2]"}, {"label", label.toStdString()}, {"id", id.toStdString()},
                 {"nonce", "000102030405060708090a0b"}},
        }));
        QVERIFY(envs.is_array() && envs.size() == 2);
        // The opening key is HMAC-SHA256 keyed with the label's bytes over the id's UTF-8 bytes.
        // Changing the id's last character, as below, gives a key that fails.
        const QByteArray key = crypto::hmacSha256(label.toLatin1(), id.toUtf8());
        const auto opened = openSealed(key, envs[0]);
        QVERIFY(opened);
        QCOMPARE(QString::fromStdString((*opened)["url"].get<std::string>()),
                 QStringLiteral("https://sub.example/") + QString(100, QLatin1Char('q')));
        QVERIFY(!openSealed(key, envs[1])); // a JSON array inside
        QVERIFY(!openSealed(crypto::hmacSha256(label.toLatin1(), "Ab_-1235"), envs[0]));

        // Each copy changes one field of a valid envelope, and every one must fail: version 2, the
        // version as text "1", a tag of 15 or 17 bytes, a missing 'd' field, and finally an array
        // instead of an object.
        Json v2 = envs[0];
        v2["v"] = 2;
        QVERIFY(!openSealed(key, v2));
        Json vText = envs[0];
        vText["v"] = "1";
        QVERIFY(!openSealed(key, vText));
        Json shortTag = envs[0];
        // The tag in 't' is standard base64, so it is decoded, cut or extended by one zero byte,
        // then encoded again.
        const QByteArray t = QByteArray::fromBase64(QByteArray::fromStdString(envs[0]["t"].get<std::string>()));
        shortTag["t"] = t.left(15).toBase64().toStdString();
        QVERIFY(!openSealed(key, shortTag));
        Json longTag = envs[0];
        longTag["t"] = (t + '\0').toBase64().toStdString();
        QVERIFY(!openSealed(key, longTag));
        Json noData = envs[0];
        noData.erase("d");
        QVERIFY(!openSealed(key, noData));
        QVERIFY(!openSealed(key, Json::array()));
    }

    void medianPing_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("median");
        // The rows fit this rule: drop negatives, sort, take the element at index size/2.
        // {30,-1,10,20} keeps 10,20,30 and gives 20; {40,10} gives 40; {0,-5,7} keeps 0,7 and
        // gives 7; nothing left gives -1.
        QTest::newRow("upper middle of four") << QList<int>{30, -1, 10, 20} << 20;
        QTest::newRow("no answers") << QList<int>{-1, -1} << -1;
        QTest::newRow("empty") << QList<int>{} << -1;
        QTest::newRow("two") << QList<int>{40, 10} << 40;
        QTest::newRow("zero counts") << QList<int>{0, -5, 7} << 7;
        QTest::newRow("odd") << QList<int>{5, 1, 3} << 3;
    }
    void medianPing()
    {
        QFETCH(QList<int>, values);
        QFETCH(int, median);
        QCOMPARE(kiv::medianPing(values), median);
    }
};

QTEST_GUILESS_MAIN(TestProgramLinks)
#include "tst_program_links.moc"
