/*
 * Runs Qt Test cases for the crypto helpers. They check HMAC-SHA256 and SHA-256 against fixed
 * digests, the length of random bytes, constant-time comparison of byte strings of equal and
 * unequal length, strict hex parsing, and AES-256-GCM sealing and opening. Each slot ending in
 * _data feeds rows to the slot of the same name, which reads them back with QFETCH. The static
 * open helper sends every tampering case through both the copying and the in-place open, so both
 * paths face the same rejections. The large-text case calls the warm-up entry point between two
 * opens to show it leaves later results unchanged.
 */
#include "core/crypto/aes_gcm.h"
#include "core/crypto/digest.h"

#include <QTest>

#include <optional>

using namespace kiv;

class TestCrypto : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected values are lowercase hex because QByteArray::toHex always emits lowercase
    // digits, so the digest bytes themselves are what is compared.
    void hmacKnownVectors()
    {
        // RFC 4231, test case 2.
        QCOMPARE(crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        // An empty key is a valid HMAC key.
        QCOMPARE(crypto::hmacSha256(QByteArray(), QByteArray()).toHex(),
                 QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
        // Plain SHA-256 is checked apart from HMAC, so a fault in the unkeyed digest cannot hide
        // behind the keyed one.
        QCOMPARE(crypto::sha256("abc").toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // The rows cover zero, three and thirteen bytes, neither of which is a whole number of words,
    // plus a key-sized 32, so any mishandled tail shows up as a wrong size.
    void randomBytesHaveTheLengthAsked_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("less than a word") << 3;
        QTest::newRow("not whole words") << 13;
        QTest::newRow("key") << 32;
    }

    void randomBytesHaveTheLengthAsked()
    {
        QFETCH(int, count);
        const QByteArray a = crypto::randomBytes(count);
        const QByteArray b = crypto::randomBytes(count);
        QCOMPARE(a.size(), count);
        // Two draws are compared only from 13 bytes up. At 0 both are empty, and at 3 bytes an
        // equal pair would turn up about once in 2^24 runs.
        if (count >= 13)
            QVERIFY(a != b);
    }

    // The "zero padded" and "empty vs one" rows show that length counts: a trailing NUL byte is
    // not the same as no byte at all.
    void constantTimeEqual_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abcdef") << QByteArray("abcdef") << true;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("last byte") << QByteArray("abcdef") << QByteArray("abcdeg") << false;
        QTest::newRow("first byte") << QByteArray("abcdef") << QByteArray("bbcdef") << false;
        QTest::newRow("prefix") << QByteArray("abcdef") << QByteArray("abcde") << false;
        QTest::newRow("zero padded") << QByteArray("ab") << QByteArray("ab\0", 3) << false;
        QTest::newRow("empty vs one") << QByteArray() << QByteArray("\0", 1) << false;
    }
    void constantTimeEqual()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        // Each row is checked in both argument orders, so a comparison that looped only over one
        // side's length would be caught on the prefix and padded rows.
        QCOMPARE(crypto::constantTimeEqual(a, b), equal);
        QCOMPARE(crypto::constantTimeEqual(b, a), equal);
    }

    // Mixed-case digits are accepted and empty text gives empty bytes with success. Odd length,
    // letters outside a-f, blanks and non-ASCII digits all give nullopt.
    void fromHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mixed case") << QStringLiteral("00fFa1") << true << QByteArray("\x00\xff\xa1", 3);
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("odd") << QStringLiteral("abc") << false << QByteArray();
        QTest::newRow("not hex") << QStringLiteral("0g") << false << QByteArray();
        QTest::newRow("blank") << QStringLiteral("0 ") << false << QByteArray();
        QTest::newRow("non-ascii digit") << QStringLiteral("٠١") << false << QByteArray();
    }
    void fromHex()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const auto r = crypto::fromHex(text);
        // The bytes column is read only for accepted rows.
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, bytes);
    }

    // The sealed form is 16 bytes longer than the plain text: 32 hex digits for the empty text, 64
    // for 16 zero bytes.
    void gcmKnownVectors()
    {
        // Test cases 13 and 14 of the original GCM paper (256-bit zero key, zero IV).
        const QByteArray key(32, '\0');
        const QByteArray iv(12, '\0');
        // The arguments are key, IV, associated data and plain text, and both inputs to the first
        // call are empty.
        QCOMPARE(crypto::aes256GcmSeal(key, iv, {}, {}).toHex(), QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
        QCOMPARE(crypto::aes256GcmSeal(key, iv, {}, QByteArray(16, '\0')).toHex(),
                 QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
    }

    // Both ways of opening: into a new buffer, and where the sealed text lies.
    static std::optional<QByteArray> open(bool inPlace, QByteArrayView key, QByteArrayView iv, QByteArrayView aad,
                                          const QByteArray &sealed)
    {
        // The copying open already returns nullopt on any failure, so its result passes straight
        // through.
        if (!inPlace)
            return crypto::aes256GcmOpen(key, iv, aad, sealed);
        // The in-place open needs a buffer it may write into, so a copy of sealed is made. On
        // failure nullopt is returned and the buffer's contents are ignored.
        QByteArray bytes = sealed;
        if (!crypto::aes256GcmOpenInPlace(key, iv, aad, bytes))
            return std::nullopt;
        return bytes;
    }

    // Every tampering check runs once per open path.
    void gcmRejectsTampering_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("new buffer") << false;
        QTest::newRow("in place") << true;
    }
    void gcmRejectsTampering()
    {
        QFETCH(bool, inPlace);
        const QByteArray key = crypto::randomBytes(32);
        const QByteArray iv = crypto::randomBytes(12);
        // The untouched text must round-trip first, or the rejections below would prove nothing.
        const QByteArray sealed = crypto::aes256GcmSeal(key, iv, "aad", "plain text");
        QCOMPARE(open(inPlace, key, iv, "aad", sealed).value(), QByteArray("plain text"));
        // The low bit of each byte is flipped in turn, one byte per copy, across the whole sealed
        // text. Every result must fail to open, and the byte index goes into the failure message.
        for (int i = 0; i < sealed.size(); ++i) {
            QByteArray t = sealed;
            t[i] = static_cast<char>(t[i] ^ 0x01);
            QVERIFY2(!open(inPlace, key, iv, "aad", t), qPrintable(QString::number(i)));
        }
        // A one-character change in the associated data must be rejected.
        QVERIFY(!open(inPlace, key, iv, "aab", sealed));
        QVERIFY(!open(inPlace, crypto::randomBytes(32), iv, "aad", sealed));
        // Fifteen bytes is shorter than the 16-byte growth that sealing adds, so this must fail to
        // open.
        QVERIFY(!open(inPlace, key, iv, "aad", sealed.left(15)));
        // A 16-byte key makes opening return nullopt. A 31-byte key makes sealing throw
        // std::runtime_error instead.
        QVERIFY(!open(inPlace, key.left(16), iv, "aad", sealed));
        QVERIFY(!open(inPlace, key, iv, "aad", QByteArray()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, crypto::aes256GcmSeal(key.left(31), iv, {}, "x"));
    }

    // The text is 1 << 20 = 1048576 random bytes, so the in-place path is exercised well beyond
    // small buffers.
    void gcmOpensLargeTextsInPlace()
    {
        const QByteArray key = crypto::randomBytes(32);
        const QByteArray iv = crypto::randomBytes(12);
        const QByteArray plain = crypto::randomBytes(1 << 20);
        const QByteArray sealed = crypto::aes256GcmSeal(key, iv, "name", plain);
        // Through Qt's implicit sharing, bytes shares its data with sealed until it is written to.
        QByteArray bytes = sealed;
        QVERIFY(crypto::aes256GcmOpenInPlace(key, iv, "name", bytes));
        QCOMPARE(bytes, plain);
        // A copy shared with another holder is opened apart from it.
        QCOMPARE(crypto::aes256GcmOpen(key, iv, "name", sealed).value(), plain);
        // Readying the cipher changes nothing for the uses after it.
        crypto::aes256GcmWarmUp();
        QCOMPARE(crypto::aes256GcmOpen(key, iv, "name", sealed).value(), plain);
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, which is enough because no widgets are
// used.
QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
