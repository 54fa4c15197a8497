/*
 * Checks the hand-off cryptography and code handling without any network: the curve constants, the
 * password-authenticated exchange against published vectors, the transcript layout and key
 * schedule, HKDF, the reduction of derived bytes to a password scalar, and the GCM box. It also
 * covers the code alphabet and the uniformity of its draws, long secrets, offers and their links,
 * and the parsing of links and typed codes. Whole replies built by TvSecure::reply are opened by
 * TvSecure::open, including altered, malformed, crossed and mislabelled ones. init installs empty
 * ServiceSettings before every test, so each test starts from the default labels.
 */
#include "core/service_settings.h"
#include "features/subscription/data/handoff/tv_curve.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_relay.h"
#include "features/subscription/data/handoff/tv_secure.h"

#include "test_json.h"

#include <QTest>

using namespace kiv;
using kiv::test::js;

namespace {

// Decodes a hex literal into raw bytes for vectors and expected values.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Builds a scalar from fixed hex; the assertion, active in debug builds, guards against a vector
// that reads as zero.
TvScalar scalar(const char *h)
{
    const TvScalar s = TvScalar::fromBytes(hex(h));
    Q_ASSERT(!s.isZero());
    return s;
}

QString b64(const QByteArray &b)
{
    return QString::fromLatin1(b.toBase64());
}

// The failure word of a call expected to fail with a format failure.
template <typename F> QString failureWord(F &&f)
{
    // Any other exception passes through; a call that returns normally gives "<no failure>", which
    // matches no expected word.
    try {
        f();
    } catch (const TvFormatError &e) {
        return e.word();
    }
    return QStringLiteral("<no failure>");
}

const Json kPayload = Json::parse(R"({"link":"https://sub.example/abc","device":"Pixel 8"})");

} // namespace

class TestTvSecure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Empty settings mean default labels, so a test that changes labels cannot affect the next
    // one.
    void init() { ServiceSettings::setCurrent({}); }

    // Each point is 65 bytes in uncompressed form, a 0x04 prefix followed by two 32-byte
    // coordinates; the order is 32 bytes, most significant first.
    void fixedPoints()
    {
        // RFC 9382's M and N for P-256, decoded from their compressed forms.
        QCOMPARE(TvCurve::m(), hex("04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
                                   "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20"));
        QCOMPARE(TvCurve::n(), hex("04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"
                                   "07d60aa6bfade45008a636337f5168c64d9bd36034808cd564490b1e656edbe7"));
        QCOMPARE(TvCurve::order(), hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"));
    }

    // RFC 9382, appendix B, the P-256 vectors.
    void rfcVectors_data()
    {
        QTest::addColumn<QByteArray>("idA");
        QTest::addColumn<QByteArray>("idB");
        QTest::addColumn<QByteArray>("w");
        QTest::addColumn<QByteArray>("x");
        QTest::addColumn<QByteArray>("y");
        QTest::addColumn<QByteArray>("pA");
        QTest::addColumn<QByteArray>("pB");
        QTest::addColumn<QByteArray>("k");
        QTest::addColumn<QByteArray>("tt");
        QTest::addColumn<QByteArray>("ke");
        QTest::addColumn<QByteArray>("ka");
        QTest::addColumn<QByteArray>("kcA");
        QTest::addColumn<QByteArray>("kcB");
        QTest::addColumn<QByteArray>("macA");
        QTest::addColumn<QByteArray>("macB");
        QTest::newRow("server/client")
            << QByteArray("server") << QByteArray("client")
            << hex("2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f")
            << hex("43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729")
            << hex("dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be")
            << hex("04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4"
                   "e"
                   "6be662766e1eeb4116988ede5f912c")
            << hex("0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4"
                   "a1155cf8f1543ceca528afb591a1e0b7")
            << hex("0412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501"
                   "f907e04d97515fbe83db277b715d3325")
            << hex("06000000000000007365727665720600000000000000636c69656e74410000000000000004a56fa807caaa53a4d28dbb98"
                   "53b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede"
                   "5f912c41000000000000000406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc52"
                   "2686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b741000000000000000412af7e89717850671913e6b469"
                   "ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d97515fbe83db277b715d"
                   "332520000000000000002ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f")
            << hex("0e0672dc86f8e45565d338b0540abe69") << hex("15bdf72e2b35b5c9e5663168e960a91b")
            << hex("00c12546835755c86d8c0db7851ae86f") << hex("a9fa3406c3b781b93d804485430ca27a")
            << hex("58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0")
            << hex("d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b");
        // This row has an empty identity A, so its transcript starts with a zero length and no
        // identity bytes.
        QTest::newRow("no A/client")
            << QByteArray() << QByteArray("client")
            << hex("0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae")
            << hex("403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b")
            << hex("903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065")
            << hex("04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be696249883407"
                   "8262caa5b441ecfa9d4a9485720e918a")
            << hex("04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c645655"
                   "60cb5671f696048050ca66ca5f8cc7fc")
            << hex("048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c84148c049a39a735ebda82eac03e00112fd6a5710682767cff5"
                   "361f7e819e53d8d3c3a2922e0d837aa6")
            << hex("00000000000000000600000000000000636c69656e74410000000000000004a897b769e681c62ac1c2357319a3d363f610"
                   "839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441ecfa9d4a9485720e918a410000"
                   "000000000004e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862"
                   "970c64565560cb5671f696048050ca66ca5f8cc7fc4100000000000000048f83ec9f6e4f87cc6f9dc740bdc2769725f923"
                   "364f01c84148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53d8d3c3a2922e0d837aa620000000"
                   "000000000548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae")
            << hex("642f05c473c2cd79909f9a841e2f30a7") << hex("0bf89b18180af97353ba198789c2b963")
            << hex("c6be376fc7cd1301fd0a13adf3e7bffd") << hex("b7243f4ae60440a49b3f8cab3c1fba07")
            << hex("47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b")
            << hex("3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df");
    }
    void rfcVectors()
    {
        QFETCH(QByteArray, idA);
        QFETCH(QByteArray, idB);
        QFETCH(QByteArray, w);
        QFETCH(QByteArray, x);
        QFETCH(QByteArray, y);
        QFETCH(QByteArray, pA);
        QFETCH(QByteArray, pB);
        QFETCH(QByteArray, k);
        QFETCH(QByteArray, tt);
        // The vectors give w, x and y as 32 raw bytes; fromBytes reads them as scalars.
        const TvScalar sw = TvScalar::fromBytes(w), sx = TvScalar::fromBytes(x), sy = TvScalar::fromBytes(y);
        // share(x, w, M) is the masked public share; with a zero x it is w·M alone, which
        // sharedPointAtInfinity relies on.
        QCOMPARE(TvCurve::share(sx, sw, TvCurve::m()).value_or(QByteArray()), pA);
        QCOMPARE(TvCurve::share(sy, sw, TvCurve::n()).value_or(QByteArray()), pB);
        // Both sides reach the same K.
        QCOMPARE(TvCurve::shared(sy, pA, sw, TvCurve::m()).value_or(QByteArray()), k);
        QCOMPARE(TvCurve::shared(sx, pB, sw, TvCurve::n()).value_or(QByteArray()), k);

        // _transcript writes each field as an 8-byte little-endian length followed by its bytes;
        // the vectors use six fields, while this code's own key schedule adds M and N (see
        // keyScheduleLayout).
        QCOMPARE(TvSecure::_transcript({idA, idB, pA, pB, k, sw.bytes()}).toHex(), tt.toHex());
        // _confirmation derives ke, ka and the two confirmation keys from the transcript; each MAC
        // is an HMAC of the transcript under one of them.
        const auto c = TvSecure::_confirmation(tt);
        // QTEST compares against the column of the same name in the current row.
        QTEST(c.ke, "ke");
        QTEST(c.ka, "ka");
        QTEST(c.kcA, "kcA");
        QTEST(c.kcB, "kcB");
        QTEST(TvSecure::hmac(c.kcA, tt), "macA");
        QTEST(TvSecure::hmac(c.kcB, tt), "macB");
    }

    // Our transcript carries M and N after the identities; lengths are
    // 8-byte little-endian.
    void keyScheduleLayout()
    {
        const TvLabels l;
        // Same w, x and y as the first vector but with default labels, so this checks layout, not
        // a published value.
        const TvScalar w = scalar("2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f");
        const QByteArray pA =
            TvCurve::share(scalar("43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729"), w, TvCurve::m())
                .value();
        const QByteArray pB =
            TvCurve::share(scalar("dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be"), w, TvCurve::n())
                .value();
        const QByteArray k = hex("0412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2f"
                                 "a6a406d528501f907e04d97515fbe83db277b715d3325");
        const TvKeys keys = TvSecure::_keys(l, pA, pB, k, w);
        // Eight 8-byte lengths, 6 bytes of identity A, 9 of identity B, five 65-byte points (M, N,
        // pA, pB, K) and the 32-byte w: 64 + 6 + 9 + 325 + 32 = 436.
        QCOMPARE(keys.tt.size(), 8 * 8 + 6 + 9 + 5 * 65 + 32);
        QCOMPARE(keys.tt.left(14), hex("0600000000000000") + l.identityA);
        // Offsets follow from that: identity A with its length fills bytes 0–13, identity B bytes
        // 14–30, M's length starts at 31 and M at 39, N's length at 104 and N at 112.
        QCOMPARE(keys.tt.mid(14, 17), hex("0900000000000000") + l.identityB);
        QCOMPARE(keys.tt.mid(31, 8), hex("4100000000000000"));
        QCOMPARE(keys.tt.mid(39, 65), TvCurve::m());
        QCOMPARE(keys.tt.mid(104 + 8, 65), TvCurve::n());
        // The last 40 bytes are w's length, 32 in little-endian, then w itself.
        QCOMPARE(keys.tt.right(40), hex("2000000000000000") + w.bytes());
        QCOMPARE(keys.tt,
                 TvSecure::_transcript({l.identityA, l.identityB, TvCurve::m(), TvCurve::n(), pA, pB, k, w.bytes()}));
        const auto c = TvSecure::_confirmation(keys.tt);
        QCOMPARE(keys.kcB, c.kcB);
        // The data key is 32 bytes of HKDF over ke with the label's data salt and info.
        QCOMPARE(keys.dataKey, TvSecure::hkdf(c.ke, l.dataSalt, l.dataInfo, 32));
        QCOMPARE(keys.dataKey.size(), 32);
    }

    // RFC 5869, test cases 1 and 3 (no salt, no info).
    void hkdfVectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QTest::newRow("case 1")
            << QByteArray(22, '\x0b') << hex("000102030405060708090a0b0c") << hex("f0f1f2f3f4f5f6f7f8f9")
            << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b88718"
                   "5865");
        QTest::newRow("case 3")
            << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
            << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a"
                   "96c8");
    }
    void hkdfVectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // The output length is taken from the expected bytes: 42 in both cases.
        QCOMPARE(TvSecure::hkdf(ikm, salt, info, int(okm.size())).toHex(), okm.toHex());
    }

    // _passwordFrom reduces the derived bytes modulo the curve order and maps a zero result to
    // one, so w is never zero.
    void passwordScalarReduction_data()
    {
        const QByteArray n = TvCurve::order();
        QTest::addColumn<QByteArray>("okm");
        QTest::addColumn<QByteArray>("w");
        QByteArray one(32, '\0');
        one[31] = 1;
        QByteArray five(32, '\0');
        five[31] = 5;
        // 48 zero bytes reduce to zero, which becomes one.
        QTest::newRow("zero becomes one") << QByteArray(48, '\0') << one;
        // Sixteen zero bytes followed by the order itself: n mod n is zero, so the result is again
        // one.
        QTest::newRow("n becomes one") << QByteArray(16, '\0') + n << one;
        QByteArray nPlus5 = n;
        // Adding 5 to the last byte of n does not carry here, so the value is n + 5 and it reduces
        // to 5.
        nPlus5[31] = char(nPlus5[31] + 5);
        QTest::newRow("n+5 is 5") << QByteArray(16, '\0') + nPlus5 << five;
        // A value already below the order comes through unchanged.
        QTest::newRow("below n unchanged") << QByteArray(16, '\0') + five << five;
    }
    void passwordScalarReduction()
    {
        QFETCH(QByteArray, okm);
        QFETCH(QByteArray, w);
        QCOMPARE(TvSecure::_passwordFrom(okm).bytes().toHex(), w.toHex());
    }

    void passwordScalarInputs()
    {
        const TvLabels l;
        // Arguments are h, mode and password, in that order.
        const TvScalar w =
            TvSecure::passwordScalar(QStringLiteral("AB2"), QStringLiteral("m"), QStringLiteral("CD3EF4"));
        // Read from 48 HKDF bytes: IKM the password, salt the label, info mode ":" h.
        QCOMPARE(w.bytes(), TvCurve::reduce(TvSecure::hkdf("CD3EF4", l.passwordSalt, "m:AB2", 48)).bytes());
        // Changing the mode, h or the password salt each gives a different w for the same
        // password.
        QVERIFY(!(w == TvSecure::passwordScalar(QStringLiteral("AB2"), QStringLiteral("q"), QStringLiteral("CD3EF4"))));
        QVERIFY(!(w == TvSecure::passwordScalar(QStringLiteral("AB3"), QStringLiteral("m"), QStringLiteral("CD3EF4"))));
        TvLabels other;
        other.passwordSalt = "other-slt";
        QVERIFY(!(w == TvSecure::passwordScalar(QStringLiteral("AB2"), QStringLiteral("m"), QStringLiteral("CD3EF4"),
                                                other)));
    }

    void labelsHaveTheirLengths()
    {
        // valid() checks the label lengths; a 7-byte aadPrefix is enough to make the set invalid.
        QVERIFY(TvLabels().valid());
        TvLabels l;
        l.aadPrefix = "kiv-tv2";
        QVERIFY(!l.valid());
    }

    void codesAreUniform()
    {
        // The alphabet has 30 characters and leaves out the six look-alikes.
        const QString a = TvSecure::alphabet();
        QCOMPARE(a.size(), 30);
        for (QChar bad : QStringLiteral("ILOU01"))
            QVERIFY(!a.contains(bad));
        constexpr int kDraws = 300000;
        // 300000 draws give enough samples for the bias check below.
        const QString s = TvSecure::chars(kDraws);
        QCOMPARE(s.size(), kDraws);
        QHash<QChar, int> counts;
        for (QChar c : s) {
            QVERIFY(a.contains(c));
            ++counts[c];
        }
        QCOMPARE(counts.size(), 30);
        // A byte taken modulo 30 would favour the first 16 characters
        // (9/256 against 8/256): about 168750 of 300000 instead of 160000.
        int first16 = 0;
        for (int i = 0; i < 16; ++i)
            first16 += counts.value(a.at(i));
        // Uniform draws put 16/30 of 300000, so 160000, in the first 16 characters, with a
        // standard deviation near 273; the 1500 margin is over five of those, yet far below the
        // 8750 that a modulo bias would add.
        QVERIFY2(qAbs(first16 - 160000) < 1500, qPrintable(QString::number(first16)));
        // A count of zero gives an empty string.
        QCOMPARE(TvSecure::chars(0), QString());
    }

    void longSecret()
    {
        const QString s = TvSecure::longSecret();
        QCOMPARE(s.size(), 22);
        // 22 characters of the URL-safe base64 alphabet with no padding, decoding to 16 bytes; two
        // calls give different secrets.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(s).hasMatch());
        QCOMPARE(QByteArray::fromBase64(s.toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);
        QVERIFY(s != TvSecure::longSecret());
    }

    void offerShape()
    {
        const TvOffer o = TvSecure::offer();
        QCOMPARE(o.h().size(), 3);
        QCOMPARE(o.code().size(), 6);
        QCOMPARE(o.secret().size(), 22);
        // h followed by the code is nine characters, the form a typed code must have.
        QVERIFY(TvSecure::validManual(o.h() + o.code()));
        QCOMPARE(o.display(), o.h() + u' ' + o.code().left(3) + u' ' + o.code().right(3));
        QCOMPARE(o.q().mode(), QStringLiteral("q"));
        QCOMPARE(o.m().mode(), QStringLiteral("m"));
        // Each side's w comes from h, that side's mode and its own password.
        QVERIFY(o.q().w() == TvSecure::passwordScalar(o.h(), QStringLiteral("q"), o.secret()));
        QVERIFY(o.m().w() == TvSecure::passwordScalar(o.h(), QStringLiteral("m"), o.code()));
        for (const TvSide *side : {&o.q(), &o.m()}) {
            QCOMPARE(side->share().size(), 65);
            QCOMPARE(side->share().at(0), '\x04');
            // Both sides mask with M, and each share must equal x·G + w·M for its own x and w.
            QCOMPARE(TvCurve::share(side->x(), side->w(), TvCurve::m()).value_or(QByteArray()), side->share());
        }
        // The two sides do not reuse one x.
        QVERIFY(!(o.q().x() == o.m().x()));
    }

    void offerLink()
    {
        const TvOffer o = TvSecure::offer();
        const QString plain = o.link();
        QCOMPARE(plain, QStringLiteral("kiv://tv2/") + o.h() + u'.' + o.secret());
        QVERIFY(!plain.contains(u'?'));
        const QString lan = QStringLiteral("http://192.168.1.20:43117/0123456789abcdef");
        const QString withLan = o.link(lan);
        // The local address is percent-encoded as a whole, including ':' and '/', and parseLink
        // recovers it unchanged.
        QCOMPARE(withLan, plain + QStringLiteral("?lan=http%3A%2F%2F192.168.1.20%3A43117%2F0123456789abcdef"));
        const auto parsed = TvSecure::parseLink(withLan);
        QVERIFY(parsed);
        QCOMPARE(parsed->h, o.h());
        QCOMPARE(parsed->secret, o.secret());
        QCOMPARE(parsed->lan.value_or(QString()), lan);
    }

    void parseLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("lan"); // "-" for none
        const QString base = QStringLiteral("kiv://tv2/R2T.abcdefghijklmnopqrstu_");
        const QString lan = QStringLiteral("http://192.168.1.20:43117/0123456789abcdef");
        const QString enc = QStringLiteral("http%3A%2F%2F192.168.1.20%3A43117%2F0123456789abcdef");
        QTest::newRow("plain") << base << true << "-";
        QTest::newRow("blanks around") << QStringLiteral("  \t") + base + QStringLiteral("\n ") << true << "-";
        QTest::newRow("query without lan") << base + QStringLiteral("?x=1&y") << true << "-";
        QTest::newRow("empty query") << base + QStringLiteral("?") << true << "-";
        QTest::newRow("lan decoded") << base + QStringLiteral("?lan=") + enc << true << lan;
        QTest::newRow("lan unencoded") << base + QStringLiteral("?v=2&lan=") + lan << true << lan;
        // With two lan parameters, the last one is used.
        QTest::newRow("later lan wins") << base + QStringLiteral("?lan=x&lan=") + enc << true << lan;
        // The case of the token's hex digits is kept as given.
        QTest::newRow("lan upper-case hex") << base + QStringLiteral("?lan=http://10.0.0.1:80/0123456789ABCDEF") << true
                                            << "http://10.0.0.1:80/0123456789ABCDEF";
        // Safe form: any other address only drops the local route.
        QTest::newRow("lan https") << base + QStringLiteral("?lan=https://192.168.1.20:443/0123456789abcdef") << true
                                   << "-";
        // Every rejected address form below leaves the link valid with no local route: https, host
        // names, IPv6, octets above 255 or with a leading zero, port 0 or above 65535, no port, a
        // token other than 16 hex digits, extra path, user info, broken escapes or bytes, an empty
        // value, a trailing newline.
        QTest::newRow("lan host name") << base + QStringLiteral("?lan=http://evil.example:80/0123456789abcdef") << true
                                       << "-";
        QTest::newRow("lan ipv6") << base + QStringLiteral("?lan=http://[::1]:80/0123456789abcdef") << true << "-";
        QTest::newRow("lan octet 256") << base + QStringLiteral("?lan=http://192.168.1.256:80/0123456789abcdef") << true
                                       << "-";
        QTest::newRow("lan leading zero")
            << base + QStringLiteral("?lan=http://192.168.01.2:80/0123456789abcdef") << true << "-";
        QTest::newRow("lan port 0") << base + QStringLiteral("?lan=http://192.168.1.2:0/0123456789abcdef") << true
                                    << "-";
        QTest::newRow("lan port 65536") << base + QStringLiteral("?lan=http://192.168.1.2:65536/0123456789abcdef")
                                        << true << "-";
        QTest::newRow("lan no port") << base + QStringLiteral("?lan=http://192.168.1.2/0123456789abcdef") << true
                                     << "-";
        QTest::newRow("lan 15 hex") << base + QStringLiteral("?lan=http://192.168.1.2:80/0123456789abcde") << true
                                    << "-";
        QTest::newRow("lan more path") << base + QStringLiteral("?lan=http://192.168.1.2:80/0123456789abcdef/v2")
                                       << true << "-";
        QTest::newRow("lan user info") << base + QStringLiteral("?lan=http://a@192.168.1.2:80/0123456789abcdef") << true
                                       << "-";
        QTest::newRow("lan truncated escape")
            << base + QStringLiteral("?lan=http%3A%2F%2F192.168.1.2%3A80%2F0123456789abcdef%2") << true << "-";
        QTest::newRow("lan bad utf-8") << base + QStringLiteral("?lan=%FF%FE") << true << "-";
        QTest::newRow("lan empty") << base + QStringLiteral("?lan=") << true << "-";
        QTest::newRow("lan with newline")
            << base + QStringLiteral("?lan=") + enc + QStringLiteral("%0A") << true << "-";
        // These rows break the link itself: a lower-case h, a secret other than 22 characters,
        // another or upper-case scheme, the earlier version, padding, a fragment, or a newline
        // inside the query.
        QTest::newRow("lower-case id") << QStringLiteral("kiv://tv2/r2t.abcdefghijklmnopqrstu_") << false << "-";
        QTest::newRow("secret 21") << QStringLiteral("kiv://tv2/R2T.abcdefghijklmnopqrstu") << false << "-";
        QTest::newRow("secret 23") << QStringLiteral("kiv://tv2/R2T.abcdefghijklmnopqrstu_x") << false << "-";
        QTest::newRow("other scheme") << QStringLiteral("kivx://tv2/R2T.abcdefghijklmnopqrstu_") << false << "-";
        QTest::newRow("upper-case scheme") << QStringLiteral("KIV://tv2/R2T.abcdefghijklmnopqrstu_") << false << "-";
        QTest::newRow("earlier version") << QStringLiteral("kiv://tv/ABCD2345") << false << "-";
        QTest::newRow("padding in secret") << QStringLiteral("kiv://tv2/R2T.abcdefghijklmnopqrst==") << false << "-";
        QTest::newRow("text after") << base + QStringLiteral("#frag") << false << "-";
        QTest::newRow("newline inside") << base + QStringLiteral("?a=1\nb") << false << "-";
    }
    void parseLink()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, lan);
        const auto link = TvSecure::parseLink(text);
        QCOMPARE(bool(link), ok);
        if (!link)
            return;
        // Every accepted row shares the same h and secret; only the local address differs.
        QCOMPARE(link->h, QStringLiteral("R2T"));
        QCOMPARE(link->secret, QStringLiteral("abcdefghijklmnopqrstu_"));
        QCOMPARE(link->lan.value_or(QStringLiteral("-")), lan);
    }

    void typedCodes_data()
    {
        QTest::addColumn<QString>("text");
        // manualRaw checks the text as typed, normalized is TvRelay::normalize's result, manual
        // checks that result, and earlier asks whether it is an earlier-version code.
        QTest::addColumn<bool>("manualRaw");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("as shown") << "R2T8WH5NC" << true << "R2T8WH5NC" << true << false;
        // Blanks, hyphens and lower case are valid only after normalization.
        QTest::newRow("groups with blanks") << "R2T 8WH 5NC" << false << "R2T8WH5NC" << true << false;
        QTest::newRow("lower case, hyphens") << "r2t-8wh-5nc" << false << "R2T8WH5NC" << true << false;
        // Excluded characters survive normalization unchanged, and the code stays invalid.
        QTest::newRow("letter I") << "R2T8WH5NI" << false << "R2T8WH5NI" << false << false;
        QTest::newRow("letter L") << "L2T8WH5NC" << false << "L2T8WH5NC" << false << false;
        QTest::newRow("letter O") << "R2T8OH5NC" << false << "R2T8OH5NC" << false << false;
        QTest::newRow("letter U") << "R2T8UH5NC" << false << "R2T8UH5NC" << false << false;
        QTest::newRow("digit 0") << "R2T8WH5N0" << false << "R2T8WH5N0" << false << false;
        QTest::newRow("digit 1") << "R2T1WH5NC" << false << "R2T1WH5NC" << false << false;
        // Eight characters after normalization pass TvRelay::validCode; the "eight with 0" row
        // shows that 0 is outside the earlier alphabet as well.
        QTest::newRow("eight characters") << "abcd-2345" << false << "ABCD2345" << false << true;
        QTest::newRow("eight with 0") << "ABCD2340" << false << "ABCD2340" << false << false;
        QTest::newRow("seven") << "R2T8WH5" << false << "R2T8WH5" << false << false;
        QTest::newRow("ten") << "R2T8WH5NCA" << false << "R2T8WH5NCA" << false << false;
        // Normalization drops the non-ASCII letter, leaving eight characters that pass as an
        // earlier code.
        QTest::newRow("non-ASCII dropped") << "R2Т8WH5NC" << false << "R28WH5NC" << false << true; // Cyrillic Т
        QTest::newRow("empty") << "" << false << "" << false << false;
    }
    void typedCodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        // validManual on raw text does no normalization itself: only the exact nine upper-case
        // alphabet characters pass.
        QTEST(TvSecure::validManual(text), "manualRaw");
        QCOMPARE(TvRelay::normalize(text), normalized);
        QTEST(TvSecure::validManual(normalized), "manual");
        QTEST(TvRelay::validCode(normalized), "earlier");
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("scanned secret") << "q";
        QTest::newRow("typed code") << "m";
    }
    void roundTrip()
    {
        QFETCH(QString, mode);
        const TvOffer o = TvSecure::offer();
        const TvSide &side = mode == QStringLiteral("q") ? o.q() : o.m();
        const QString password = mode == QStringLiteral("q") ? o.secret() : o.code();
        // The reply is sealed against the share of the side that mode picks.
        const Json r = TvSecure::reply(o.h(), mode, password, kPayload, b64(side.share()));
        QStringList keys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The field order is fixed; the relay test expects the same order after "op".
        QCOMPARE(keys.join(u','), QStringLiteral("h,mode,s,c,n,box"));
        QCOMPARE(r["h"].get<std::string>(), o.h().toStdString());
        QCOMPARE(r["mode"].get<std::string>(), mode.toStdString());
        // s is a 65-byte point, c 32 bytes, n a 12-byte nonce, and box the compact dump of the
        // payload plus a 16-byte tag.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(r["s"].get<std::string>())).size(), 65);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(r["c"].get<std::string>())).size(), 32);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(r["n"].get<std::string>())).size(), 12);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(r["box"].get<std::string>())).size(),
                 qsizetype(kPayload.dump().size() + 16));
        const auto opened = TvSecure::open(o, r);
        QVERIFY(opened);
        QCOMPARE(js(*opened), js(kPayload));
        // Two replies never share a nonce or a sender share.
        const Json again = TvSecure::reply(o.h(), mode, password, kPayload, b64(side.share()));
        QVERIFY(again["n"] != r["n"]);
        QVERIFY(again["s"] != r["s"]);
        // Opening the first reply does not stop the second from opening.
        QVERIFY(TvSecure::open(o, again));
    }

    void wrongCodeCharacter()
    {
        const TvOffer o = TvSecure::offer();
        QString code = o.code();
        const QString &a = TvSecure::alphabet();
        // The sixth character moves to the next alphabet character, wrapping from index 29 to 0,
        // so the code stays in the alphabet but is wrong.
        code[5] = a.at((a.indexOf(code.at(5)) + 1) % a.size());
        const Json r = TvSecure::reply(o.h(), QStringLiteral("m"), code, kPayload, b64(o.m().share()));
        QVERIFY(!TvSecure::open(o, r));
        // The secret of the QR code does not open the typed side either.
        const Json crossed = TvSecure::reply(o.h(), QStringLiteral("m"), o.secret(), kPayload, b64(o.m().share()));
        QVERIFY(!TvSecure::open(o, crossed));
    }

    void alteredReply_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("bit");
        QTest::newRow("box first bit") << "box" << 0;
        QTest::newRow("box tag bit") << "box" << -1;
        QTest::newRow("nonce bit") << "n" << 3;
        QTest::newRow("confirmation bit") << "c" << 17;
        QTest::newRow("sender share bit") << "s" << 100;
    }
    void alteredReply()
    {
        QFETCH(QString, field);
        QFETCH(int, bit);
        const TvOffer o = TvSecure::offer();
        Json r = TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, b64(o.q().share()));
        const std::string key = field.toStdString();
        QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(r[key].get<std::string>()));
        // Bit 17 of c flips byte 2 with mask 0x02, bit 100 of s flips byte 12 with mask 0x10, and
        // -1 flips the top bit of the last byte, which lies in the tag.
        const qsizetype i = bit < 0 ? raw.size() - 1 : bit / 8;
        raw[i] = char(raw[i] ^ (1 << (bit < 0 ? 7 : bit % 8)));
        r[key] = raw.toBase64().toStdString();
        // A single flipped bit in any of these fields makes open give nothing.
        QVERIFY(!TvSecure::open(o, r));
    }

    void malformedReply_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("mode x") << R"({"mode":"x"})";
        QTest::newRow("mode missing") << R"({})";
        QTest::newRow("mode number") << R"({"mode":1})";
        QTest::newRow("not an object") << R"(["q"])";
        QTest::newRow("s not base64") << R"({"mode":"q","s":"!!!!"})";
        QTest::newRow("s number") << R"({"mode":"q","s":5})";
    }
    void malformedReply()
    {
        QFETCH(QString, json);
        const TvOffer o = TvSecure::offer();
        Json r = TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, b64(o.q().share()));
        const Json patch = Json::parse(json.toStdString());
        if (patch.is_object()) {
            // mode is removed before the patch is applied, so the {} row leaves a reply without
            // mode; a patch that is not an object replaces the whole reply.
            r.erase("mode");
            for (auto &[k, v] : patch.items())
                r[k] = v;
        } else {
            r = patch;
        }
        QVERIFY(!TvSecure::open(o, r));
    }

    void modeSwappedInReply()
    {
        // The mode picks the side and is bound into the additional data.
        const TvOffer o = TvSecure::offer();
        Json r = TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, b64(o.q().share()));
        r["mode"] = "m";
        QVERIFY(!TvSecure::open(o, r));
    }

    void badShares_data()
    {
        const TvOffer o = TvSecure::offer();
        // Every row starts from a real q-side share p.
        const QByteArray p = o.q().share();
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("word");
        QTest::newRow("64 bytes") << b64(p.left(64)) << "point";
        QTest::newRow("66 bytes") << b64(p + '\0') << "point";
        // The compressed form is prefix 0x02 or 0x03 by the parity of y's last byte, then x alone;
        // hybrid keeps both coordinates under 0x06 or 0x07. Both are refused; only the 65-byte
        // uncompressed form passes.
        QTest::newRow("compressed") << b64(char(0x02 | (p.at(64) & 1)) + p.mid(1, 32)) << "point";
        QTest::newRow("hybrid") << b64(char(0x06 | (p.at(64) & 1)) + p.mid(1)) << "point";
        QByteArray off = p;
        // Flipping y's lowest bit moves the point off the curve.
        off[64] = char(off[64] ^ 1);
        QTest::newRow("not on the curve") << b64(off) << "point";
        QTest::newRow("all zero") << b64(QByteArray(65, '\0')) << "point";
        // A single zero byte.
        QTest::newRow("infinity form") << b64(QByteArray(1, '\0')) << "point";
        // The base64 decoding is strict: a stray character, a blank, padding in the middle or a
        // non-ASCII letter fails as "base64".
        QTest::newRow("not base64") << QStringLiteral("BAAA*AAA") << "base64";
        QTest::newRow("blank inside") << b64(p).insert(8, u' ') << "base64";
        QTest::newRow("misplaced padding") << QStringLiteral("BA==AAAA") << "base64";
        QTest::newRow("non-ASCII") << QStringLiteral("BАAA") << "base64";
        // An empty text decodes to no bytes and fails as a point, not as base64.
        QTest::newRow("empty") << QString() << "point";
    }
    void badShares()
    {
        QFETCH(QString, share);
        QFETCH(QString, word);
        const TvOffer o = TvSecure::offer();
        // Passed as the receiver share to reply, each bad form throws a TvFormatError with the
        // expected word.
        const QString got =
            failureWord([&] { TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, share); });
        QCOMPARE(got, word);
        // The same bytes as a sender's share make open give none.
        Json r = TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, b64(o.q().share()));
        r["s"] = share.toStdString();
        // Placed as the sender share inside a reply, the same text makes open give nothing instead
        // of throwing.
        QVERIFY(!TvSecure::open(o, r));
    }

    void sharedPointAtInfinity()
    {
        // A receiver share of exactly w·M leaves pA − w·M at infinity.
        const QString h = QStringLiteral("R2T");
        const TvScalar w = TvSecure::passwordScalar(h, QStringLiteral("m"), QStringLiteral("8WH5NC"));
        // TvScalar() serves as a zero x here, so the share is exactly w·M.
        const QByteArray wm = TvCurve::share(TvScalar(), w, TvCurve::m()).value();
        QCOMPARE(
            failureWord([&] { TvSecure::reply(h, QStringLiteral("m"), QStringLiteral("8WH5NC"), kPayload, b64(wm)); }),
            QStringLiteral("point"));
        // A sender share of w·N does the same on the receiving side.
        const TvOffer o = TvSecure::offer();
        Json r = TvSecure::reply(o.h(), QStringLiteral("m"), o.code(), kPayload, b64(o.m().share()));
        // Using w·N as the sender share leaves the receiver's subtraction at infinity in the same
        // way.
        r["s"] = b64(TvCurve::share(TvScalar(), o.m().w(), TvCurve::n()).value()).toStdString();
        QVERIFY(!TvSecure::open(o, r));
    }

    void labelsFromServiceSettings()
    {
        ServiceSettings s;
        s.handoffIdentityA = QStringLiteral("tv-rcv");
        s.handoffIdentityB = QStringLiteral("phone-snd");
        s.handoffPasswordSalt = QStringLiteral("pw-salt-1");
        s.handoffDataKeySalt = QStringLiteral("data-salt-12");
        s.handoffDataKeyInfo = QStringLiteral("box-info-11");
        s.handoffAadPrefix = QStringLiteral("box-aad:");
        ServiceSettings::setCurrent(s);
        // With all six labels set, the custom values are used.
        const TvLabels l = TvSecure::labels();
        QCOMPARE(l.identityA, QByteArray("tv-rcv"));
        QCOMPARE(l.aadPrefix, QByteArray("box-aad:"));
        // Not all of them: the defaults, never a mix.
        s.handoffAadPrefix.clear();
        ServiceSettings::setCurrent(s);
        // Clearing one label brings back the defaults for all of them.
        QCOMPARE(TvSecure::labels().identityA, TvLabels().identityA);
    }

    void otherLabelsDoNotOpen()
    {
        const TvOffer o = TvSecure::offer();
        ServiceSettings other;
        other.handoffIdentityA = QStringLiteral("kiv-tv");
        other.handoffIdentityB = QStringLiteral("kiv-phone");
        other.handoffPasswordSalt = QStringLiteral("kiv-tv-pw");
        other.handoffDataKeySalt = QStringLiteral("kiv-tv2-data");
        other.handoffDataKeyInfo = QStringLiteral("other-info!");
        other.handoffAadPrefix = QStringLiteral("kiv-tv2:");
        // The reply is sealed under other labels, and the defaults are restored before open.
        ServiceSettings::setCurrent(other);
        const Json r = TvSecure::reply(o.h(), QStringLiteral("q"), o.secret(), kPayload, b64(o.q().share()));
        ServiceSettings::setCurrent({});
        QVERIFY(!TvSecure::open(o, r));
    }

    void gcmBox()
    {
        const QByteArray key(32, '\x11'), nonce(12, '\x22');
        // The first argument chooses sealing or opening; both give an empty result on failure.
        const auto box = TvSecure::_gcm(true, key, nonce, "aad", "hello");
        QVERIFY(box);
        // Five bytes of plaintext plus a 16-byte tag.
        QCOMPARE(box->size(), 5 + 16);
        QCOMPARE(TvSecure::_gcm(false, key, nonce, "aad", *box).value_or("-"), QByteArray("hello"));
        // A changed AAD, a truncated box and a 16-byte key each fail to open.
        QVERIFY(!TvSecure::_gcm(false, key, nonce, "aaD", *box));
        QVERIFY(!TvSecure::_gcm(false, key, nonce, "aad", box->left(15)));
        QVERIFY(!TvSecure::_gcm(false, QByteArray(16, '\x11'), nonce, "aad", *box));
        // Empty plaintext seals to the tag alone and opens to empty bytes.
        const auto empty = TvSecure::_gcm(true, key, nonce, "aad", {});
        QVERIFY(empty);
        QCOMPARE(TvSecure::_gcm(false, key, nonce, "aad", *empty).value_or("-"), QByteArray());
    }

    void sameIsExact()
    {
        // _same is true only for equal length and content; two empty inputs count as the same.
        QVERIFY(TvSecure::_same("abc", "abc"));
        QVERIFY(TvSecure::_same({}, {}));
        QVERIFY(!TvSecure::_same("abc", "abd"));
        QVERIFY(!TvSecure::_same("abc", "abcd"));
        QVERIFY(!TvSecure::_same("abc", "ab"));
    }
};

// Creates a QCoreApplication without a GUI and runs every test slot of TestTvSecure.
QTEST_GUILESS_MAIN(TestTvSecure)
#include "tst_tv_secure.moc"
