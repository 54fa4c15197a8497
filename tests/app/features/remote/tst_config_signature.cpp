/*
 * Checks the signature check on remote configuration text against an ECDSA P-256 key pair that a
 * Python fixture script makes at start-up; the script also signs kSigned once. Each data row
 * rewrites either the signed text or the DER signature bytes and states whether
 * ConfigSignature::valid must accept the result. Together the rows pin down which whitespace
 * around the sig member is tolerated and which DER encodings are read. Other tests cover the key
 * formats accepted, the key taken from ServiceSettings, and RemoteConfigStore, which must keep
 * only text that verifies. initTestCase must run first, because every row depends on m_pub and
 * m_der.
 */
#include "core/service_settings.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/config_signature.h"
#include "features/remote/remote_config_store.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;

namespace {

// The signed form: "sig" written with one blank and an empty value.
const QString kSigned = QStringLiteral(
    "{\n  \"platforms\": {\"windows\": {\"version\": \"2.9.0\", \"url\": \"https://dl.example/kiv-{abi}.exe\"}},\n"
    "  \"pushes\": [],\n  \"sig\": \"\",\n  \"note\": \"ё\"\n}\n");

// Replaces the exact empty sig member of kSigned with form, after filling the form's %1 with sig.
// An empty sig in the one-blank form gives kSigned back unchanged, and the empty-sig row relies on
// that.
QString withSig(const QString &form, const QString &sig)
{
    QString t = kSigned;
    t.replace(QStringLiteral("\"sig\": \"\""), form.arg(sig));
    return t;
}

// Builds a DER INTEGER: tag 0x02, then the length as one short-form byte, or with longForm as 0x81
// followed by that byte. For 32 content bytes this gives 02 20 and the bytes, or 02 81 20 and the
// bytes. Contents of 128 bytes or more would not fit the single length byte.
QByteArray derInt(const QByteArray &content, bool longForm)
{
    QByteArray out("\x02", 1);
    if (longForm)
        out += "\x81";
    out += static_cast<char>(content.size());
    return out + content;
}

// Splits a canonical DER signature into the contents of r and s.
std::pair<QByteArray, QByteArray> rs(const QByteArray &der)
{
    // Starts at the tag of r, past the sequence tag and its one-byte length, so this holds only
    // while the outer length is short form, as P-256 signatures under 128 bytes are. For a 33-byte
    // r, r is read from offset 4, pos becomes 37 and the length of s is the byte at 38.
    int pos = 2;
    const int rl = static_cast<unsigned char>(der[pos + 1]);
    const QByteArray r = der.mid(pos + 2, rl);
    pos += 2 + rl;
    const int sl = static_cast<unsigned char>(der[pos + 1]);
    return {r, der.mid(pos + 2, sl)};
}

} // namespace

// Keeps the fixture key pair and the one signature in members that initTestCase fills; m_dir gives
// the store test a scratch place for its preference file.
class TestConfigSignature : public QObject
{
    Q_OBJECT

    QString m_pub;
    // Public key of the script's second pair, used where a correct signature must still fail.
    QString m_other;
    QByteArray m_der; // signature of kSigned
    QTemporaryDir m_dir;

    // Signatures travel inside the sig member as standard Base64 of the DER bytes.
    QString b64(const QByteArray &der) const { return QString::fromLatin1(der.toBase64()); }

private Q_SLOTS:
    // Sends the script one JSON request on stdin holding the UTF-8 bytes of kSigned in Base64.
    // Closing the write channel lets the script see end of input, and the wait allows up to 30
    // seconds. The reply carries the hex public key, a second key and one Base64 signature per
    // message.
    void initTestCase()
    {
        QProcess py;
        py.start(QStringLiteral("python3"), {QStringLiteral(KIV_FIXTURES "/remote/sign_p256.py")});
        QVERIFY(py.waitForStarted());
        const Json req{{"messages", {kSigned.toUtf8().toBase64().toStdString()}}};
        py.write(QByteArray::fromStdString(req.dump()));
        py.closeWriteChannel();
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(py.exitCode(), 0);
        const Json out = parseJson(py.readAllStandardOutput().toStdString());
        QVERIFY(out.is_object());
        m_pub = QString::fromStdString(out["pub"].get<std::string>());
        m_other = QString::fromStdString(out["other"].get<std::string>());
        m_der = QByteArray::fromBase64(QByteArray::fromStdString(out["sigs"][0].get<std::string>()));
        // Every byte edit in the rows assumes a DER SEQUENCE, tag 0x30, at offset 0.
        QCOMPARE(static_cast<unsigned char>(m_der[0]), 0x30);
    }

    void signatureForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // The text rows change the signed text around a correct signature. Only the whitespace
        // between the colon after sig and its value is ignored; a blank before that colon, or one
        // extra blank anywhere else, breaks the check.
        const QString sig = b64(m_der);
        const QString one = QStringLiteral("\"sig\": \"%1\"");
        QTest::newRow("as signed") << withSig(one, sig) << true;
        QTest::newRow("no blank") << withSig(QStringLiteral("\"sig\":\"%1\""), sig) << true;
        QTest::newRow("several blanks") << withSig(QStringLiteral("\"sig\":    \"%1\""), sig) << true;
        QTest::newRow("line break and tab") << withSig(QStringLiteral("\"sig\":\n\t\"%1\""), sig) << true;
        QTest::newRow("blank before colon") << withSig(QStringLiteral("\"sig\" : \"%1\""), sig) << false;
        QTest::newRow("no sig member") << kSigned << false;
        QTest::newRow("empty sig") << withSig(one, QString()) << false;
        QTest::newRow("sig not base64") << withSig(one, QStringLiteral("@@@@")) << false;
        QString spaced = withSig(one, sig);
        spaced.replace(QStringLiteral("\"pushes\": []"), QStringLiteral("\"pushes\":  []"));
        QTest::newRow("one more blank elsewhere") << spaced << false;
        QString changed = withSig(one, sig);
        changed.replace(QStringLiteral("2.9.0"), QStringLiteral("2.9.1"));
        QTest::newRow("one byte changed") << changed << false;
        // The check runs over UTF-8 bytes, so swapping one Cyrillic letter for a look-alike must
        // fail.
        QString nonAscii = withSig(one, sig);
        nonAscii.replace(QStringLiteral("ё"), QStringLiteral("е"));
        QTest::newRow("non-ascii byte changed") << nonAscii << false;
        // The final newline is part of the signed bytes.
        QTest::newRow("trailing newline dropped") << withSig(one, sig).chopped(1) << false;

        // The remaining rows re-encode the same r and s in other DER forms.
        const auto [r, s] = rs(m_der);
        const QByteArray body = derInt(r, false) + derInt(s, false);
        // For a 70-byte body this yields 30 81 46 and the body: a long-form length for a size that
        // short form could hold.
        QTest::newRow("long-form sequence length")
            << withSig(one, b64(QByteArray("\x30\x81", 2) + static_cast<char>(body.size()) + body)) << true;
        // These rows give an outer length of zero and still expect acceptance, so r and s are
        // expected to be read by their own lengths.
        QTest::newRow("long-form integer lengths")
            << withSig(one, b64(QByteArray("\x30\x00", 2) + derInt(r, true) + derInt(s, true))) << true;
        // Bytes after s are expected to be ignored.
        QTest::newRow("bytes after s ignored") << withSig(one, b64(m_der + QByteArray("\x05\x00", 2))) << true;
        // Three extra zero bytes before r leave its value unchanged, and the row expects a match,
        // so the integers are taken by value rather than by encoding.
        QTest::newRow("leading zeros in r")
            << withSig(one, b64(QByteArray("\x30\x00", 2) + derInt(QByteArray(3, '\0') + r, false) + derInt(s, false)))
            << true;
        QByteArray set = m_der;
        // 0x31 puts the SET tag where the SEQUENCE tag was.
        set[0] = 0x31;
        QTest::newRow("first byte 0x31") << withSig(one, b64(set)) << false;
        QByteArray wrongTag = m_der;
        // Offset 2 holds the tag of r, here changed away from INTEGER.
        wrongTag[2] = 0x03;
        QTest::newRow("r not an integer") << withSig(one, b64(wrongTag)) << false;
        QTest::newRow("truncated") << withSig(one, b64(m_der.left(m_der.size() - 1))) << false;
        // Both integers are well formed but in the wrong order, so verification must fail.
        QTest::newRow("r and s swapped")
            << withSig(one, b64(QByteArray("\x30\x00", 2) + derInt(s, false) + derInt(r, false))) << false;
        // The INTEGER claims 0x7fffffff bytes through four long-form length bytes while only r
        // follows, so the reader must refuse it rather than read beyond the data.
        QTest::newRow("huge length")
            << withSig(one, b64(QByteArray("\x30\x00\x02\x84\x7f\xff\xff\xff", 8) + r)) << false;
    }
    void signatureForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Each row is checked against the fixture key passed explicitly.
        QCOMPARE(ConfigSignature::valid(text, m_pub), valid);
    }

    void publicKeys()
    {
        const QString text = withSig(QStringLiteral("\"sig\": \"%1\""), b64(m_der));
        // Keys are hex of the 65-byte uncompressed point. The upper-case form passes, so hex case
        // does not matter, and an empty key is refused.
        QVERIFY(ConfigSignature::valid(text, m_pub));
        QVERIFY(ConfigSignature::valid(text, m_pub.toUpper()));
        QVERIFY(!ConfigSignature::valid(text, m_other));
        QVERIFY(!ConfigSignature::valid(text, QString()));
        // Same X, Y off by one: not a point of the curve.
        QByteArray p = QByteArray::fromHex(m_pub.toLatin1());
        // Index 64 is the last byte of Y; flipping its lowest bit leaves a point off the curve.
        p[64] = static_cast<char>(p[64] ^ 0x01);
        QVERIFY(!ConfigSignature::valid(text, QString::fromLatin1(p.toHex())));
        // Compressed form and a bare X are refused.
        QVERIFY(!ConfigSignature::valid(text, QStringLiteral("02") + m_pub.mid(2, 64)));
        QVERIFY(!ConfigSignature::valid(text, m_pub.mid(2)));
        // The key in force comes from the service settings.
        ServiceSettings s;
        // A default settings object has no key, so the one-argument check refuses until
        // remoteConfigKey is set and the settings are installed again with setCurrent.
        ServiceSettings::setCurrent(s);
        QVERIFY(!ConfigSignature::valid(text));
        s.remoteConfigKey = m_pub;
        ServiceSettings::setCurrent(s);
        QVERIFY(ConfigSignature::valid(text));
    }

    void storeKeepsOnlyVerifiedText()
    {
        // The store reads its cache through the shared PreferenceStore and verifies with the key
        // in the current settings, so both are installed before any call; setShared(nullptr) at
        // the end removes the store.
        auto prefs = std::make_shared<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.ini")));
        PreferenceStore::setShared(prefs);
        ServiceSettings s;
        s.remoteConfigKey = m_pub;
        ServiceSettings::setCurrent(s);

        QVERIFY(!RemoteConfigStore::cached());
        // The form without a blank still verifies. save must return the parsed config and keep the
        // text as it arrived, not a re-serialised form.
        const QString good = withSig(QStringLiteral("\"sig\":\"%1\""), b64(m_der));
        const RemoteConfig c = RemoteConfigStore::save(good);
        QCOMPARE(c.releases.value(QStringLiteral("windows")).version, QStringLiteral("2.9.0"));
        QCOMPARE(prefs->text(prefkeys::remoteConfigCache).value(), good); // exactly as received
        QCOMPARE(RemoteConfigStore::cached().value(), c);

        QString bad = good;
        // Changing the version breaks the signature. save must throw RemoteConfigError with its
        // message and leave the earlier cached text untouched.
        bad.replace(QStringLiteral("2.9.0"), QStringLiteral("9.9.9"));
        try {
            RemoteConfigStore::save(bad);
            QFAIL("a bad signature was accepted");
        } catch (const RemoteConfigError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Файл настроек без верной подписи"));
        }
        QCOMPARE(prefs->text(prefkeys::remoteConfigCache).value(), good);

        // A cache that no longer verifies (another key in force, or edited) is ignored.
        prefs->setText(prefkeys::remoteConfigCache, bad);
        // cached() checks the stored text again, so text edited in the preferences yields nothing.
        QVERIFY(!RemoteConfigStore::cached());
        PreferenceStore::setShared(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestConfigSignature)
#include "tst_config_signature.moc"
