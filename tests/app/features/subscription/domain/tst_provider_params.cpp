/*
 * Tests ProviderParams, a string store for provider settings filled from headers and body comment
 * lines, together with the Renewal helpers that derive a renewal link, reason and remaining time
 * from a Subscription. params() builds a store from literal pairs through set(). Each typed getter
 * (text, flag, _list, perApp, colorProfile, userAgent) reads those raw strings with its own rules.
 * Renewal tests use the fixed moment kNowMs, and kNow is that moment in seconds, the unit of
 * UserInfo's expiry.
 */
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/renewal.h"
#include "features/subscription/domain/subscription.h"

#include "test_json.h"

#include <QTest>

using namespace kiv;
using kiv::test::js;

namespace {

ProviderParams params(std::initializer_list<std::pair<const char *, const char *>> kv)
{
    ProviderParams p;
    for (const auto &[k, v] : kv)
        p.set(QString::fromUtf8(k), QString::fromUtf8(v));
    return p;
}

// UTF-8 bytes in standard base64, used to build "base64:" values.
QString b64(const QString &s)
{
    return QString::fromLatin1(s.toUtf8().toBase64());
}

// kNowMs is milliseconds; kNow = 1700000000 seconds.
constexpr qint64 kNowMs = 1700000000000;
constexpr qint64 kNow = kNowMs / 1000;

} // namespace

class TestProviderParams : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The recognised list has 87 keys in a fixed order, from providerid to announce-url. Lookup is
    // case-sensitive, so "Profile-Title" is not recognised.
    void recognisedSet()
    {
        QCOMPARE(ProviderParams::recognisedKeys().size(), 87);
        QCOMPARE(ProviderParams::recognisedKeys().first(), QStringLiteral("providerid"));
        QCOMPARE(ProviderParams::recognisedKeys().last(), QStringLiteral("announce-url"));
        QVERIFY(ProviderParams::isRecognised(QStringLiteral("change-user-agent")));
        QVERIFY(!ProviderParams::isRecognised(QStringLiteral("Profile-Title")));
    }

    // text() decodes "base64:" values, URL alphabet and missing padding included. It gives nullopt
    // for invalid base64, non-UTF-8 bytes, an empty value or a missing key.
    void text_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "Hello" << true << "Hello";
        QTest::newRow("base64") << QStringLiteral("base64:") + b64(QStringLiteral("Привет 🌍")) << true
                                << QStringLiteral("Привет 🌍");
        QTest::newRow("base64 url unpadded") << "base64:0J_RgA" << true << "Пр";
        QTest::newRow("base64 garbage") << "base64:**not**" << false << "";
        QTest::newRow("base64 bad utf8") << "base64:/w==" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void text()
    {
        QFETCH(QString, value);
        QFETCH(bool, present);
        QFETCH(QString, text);
        ProviderParams p;
        p.set(QStringLiteral("announce"), value);
        const auto t = p.text(QStringLiteral("announce"));
        QCOMPARE(t.has_value(), present);
        if (present)
            QCOMPARE(*t, text);
        QVERIFY(!p.text(QStringLiteral("missing")));
    }

    // Only "TRUE" (any case) and "1" read as true, and every other non-empty value is false. There
    // is no trimming (" true") and no base64 decoding; an empty value or missing key gives
    // nullopt.
    void flag_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected"); // -1 none, 0 false, 1 true
        QTest::newRow("TRUE") << "TRUE" << 1;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("yes") << "yes" << 0;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("blank true") << " true" << 0;
        QTest::newRow("base64 not decoded") << "base64:dHJ1ZQ==" << 0;
        QTest::newRow("empty") << "" << -1;
    }
    void flag()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        ProviderParams p;
        p.set(QStringLiteral("lite-mode"), value);
        const auto f = p.flag(QStringLiteral("lite-mode"));
        QCOMPARE(f.has_value() ? int(*f) : -1, expected);
        QVERIFY(!p.flag(QStringLiteral("tun-enable")));
    }

    // Splits on commas and whitespace and drops empty pieces: "a, b,,c  d" gives a, b, c, d.
    void list()
    {
        const auto p = params({{"per-app-proxy-list", "a, b,,c  d"}});
        QCOMPARE(p._list(QStringLiteral("per-app-proxy-list")),
                 QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
        QVERIFY(p._list(QStringLiteral("none")).isEmpty());
    }

    // Windows reads keys with a "-windows" suffix; android reads the unsuffixed ones. The set,
    // plain and add lists are merged in that order without duplicates: chrome, telegram plus
    // telegram, steam gives chrome, telegram, steam. per-app-proxy-enable false forces mode "off".
    // "BYPASS" maps to "except" and "on" to "only", while an unknown mode or no keys gives
    // nullopt.
    void perApp()
    {
        const auto off = params({{"per-app-proxy-enable", "false"},
                                 {"per-app-proxy-mode-windows", "proxy"},
                                 {"per-app-proxy-list-windows-set", "chrome.exe, telegram.exe"},
                                 {"per-app-proxy-list-windows-add", "telegram.exe steam.exe"}});
        QCOMPARE(off.perApp(QStringLiteral("windows")),
                 PerAppRule({{QStringLiteral("chrome.exe"), QStringLiteral("telegram.exe"), QStringLiteral("steam.exe")},
                             QStringLiteral("off")}));
        const auto bypass = params({{"per-app-proxy-mode-windows", "BYPASS"}});
        QCOMPARE(bypass.perApp(QStringLiteral("windows"))->mode, QStringLiteral("except"));
        QVERIFY(!params({}).perApp(QStringLiteral("windows")));
        QVERIFY(!params({{"per-app-proxy-mode-windows", "weird"}}).perApp(QStringLiteral("windows")));
        const auto android = params({{"per-app-proxy-mode", "on"},
                                     {"per-app-proxy-list-set", "a"},
                                     {"per-app-proxy-list", "b a"},
                                     {"per-app-proxy-list-add", "c"}});
        QCOMPARE(android.perApp(QStringLiteral("android")),
                 PerAppRule({{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("only")}));
        // The windows rule does not read the android keys.
        QVERIFY(!android.perApp(QStringLiteral("windows")));
    }

    // Only a JSON object is accepted. A bare word, an array or malformed JSON gives nullopt.
    void colorProfile()
    {
        QVERIFY(!params({{"color-profile", "  ResetColors "}}).colorProfile());
        QVERIFY(!params({{"color-profile", "[1,2]"}}).colorProfile());
        QVERIFY(!params({{"color-profile", "{bad"}}).colorProfile());
        QCOMPARE(js(*params({{"color-profile", "{\"accent\":\"#ff0000\"}"}}).colorProfile()),
                 QStringLiteral("{\"accent\":\"#ff0000\"}"));
    }

    // Rejects any control character (LF, CR, tab, NUL, C1 U+0085) and values of 200 characters or
    // more; 199 passes. A base64 value is decoded before the check, so an encoded CRLF is rejected
    // too.
    void userAgent_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("ordinary") << "MyClient/1.0" << true;
        QTest::newRow("line feed") << "a\nX-Evil: 1" << false;
        QTest::newRow("carriage return") << "a\rX-Evil: 1" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
        QTest::newRow("c1 control") << QStringLiteral("a\u0085b") << false;
        QTest::newRow("199 chars") << QString(199, u'a') << true;
        QTest::newRow("200 chars") << QString(200, u'a') << false;
        QTest::newRow("base64 with crlf") << QStringLiteral("base64:") + b64(QStringLiteral("a\r\nb")) << false;
    }
    void userAgent()
    {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        ProviderParams p;
        p.set(QStringLiteral("change-user-agent"), value);
        QCOMPARE(p.userAgent().has_value(), taken);
    }

    // Body lines starting with '#' hold "key: value" or "key = value". Keys are lowercased, blanks
    // and CR trimmed, and only recognised keys kept; the later of two duplicates wins. A value of
    // blanks is stored as empty and can clear an earlier value, but nothing after the colon leaves
    // the key untouched. A base64 body is decoded first, a JSON or garbage body yields nothing,
    // and an unrecognised key does not stop later lines.
    void fromBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("json");
        QTest::newRow("title line") << "vless://a@b:1#x\n#profile-title: My VPN\n" << "{\"profile-title\":\"My VPN\"}";
        QTest::newRow("mixed case and equals") << "#  Support-URL = https://t.me/x \r\nvless://a@b:1"
                                               << "{\"support-url\":\"https://t.me/x\"}";
        QTest::newRow("unknown key") << "#foo: bar\nvless://a@b:1" << "{}";
        QTest::newRow("json body") << "{\"outbounds\":[]}" << "{}";
        QTest::newRow("later wins") << "#announce: one\n#announce: two\n#profile-title: t"
                                    << "{\"announce\":\"two\",\"profile-title\":\"t\"}";
        QTest::newRow("value of blanks is empty") << "#announce:   \nss://x" << "{\"announce\":\"\"}";
        QTest::newRow("blanks clear an earlier value") << "#announce: one\n#announce: \t \n#profile-title: t"
                                                       << "{\"announce\":\"\",\"profile-title\":\"t\"}";
        QTest::newRow("nothing after the colon") << "#announce:\nss://x" << "{}";
        QTest::newRow("base64 body") << b64(QStringLiteral("vless://a@b:1\n#profile-update-interval: 12"))
                                     << "{\"profile-update-interval\":\"12\"}";
        QTest::newRow("garbage base64") << "!!!!" << "{}";
        QTest::newRow("key with digit") << "#key1: x\n#announce: y" << "{\"announce\":\"y\"}";
    }
    void fromBody()
    {
        QFETCH(QString, body);
        QFETCH(QString, json);
        QCOMPARE(js(ProviderParams(ProviderParams::fromBody(body)).toJson()), json);
    }

    void renewalUrl()
    {
        Subscription s(QStringLiteral("i"), QStringLiteral("t"), QStringLiteral("https://x.example/s"));
        s.params = params({{"renew-url", "http://insecure.example"}, {"sub-expire-button-link", " tg://resolve?domain=x "}});
        QCOMPARE(Renewal::url(s).value(), QStringLiteral("tg://resolve?domain=x"));
        s.params = params({});
        s.webUrl = QStringLiteral("HTTPS://upper.example");
        s.supportUrl = QStringLiteral("https://support.example");
        QCOMPARE(Renewal::url(s).value(), QStringLiteral("https://support.example"));
        s.supportUrl.reset();
        QVERIFY(!Renewal::url(s));
    }

    // Expire is in seconds and used/total are bytes. Expiry at exactly kNow already counts as
    // expired and beats traffic. 100 of 100 used is trafficOut. With 95% used, two days left gives
    // expiring and ten days gives trafficLow. Exactly 259200 s ahead with no total gives nothing.
    // A total of 0 disables traffic checks, and manual subscriptions get no reason even when
    // expired.
    void renewalReason_data()
    {
        QTest::addColumn<qint64>("expire");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("reason"); // -1 none
        QTest::newRow("expired and used up") << kNow - 10 << qint64(200) << qint64(100) << false << int(RenewReason::expired);
        QTest::newRow("expires now") << kNow << qint64(0) << qint64(0) << false << int(RenewReason::expired);
        QTest::newRow("used up") << kNow + 864000 << qint64(100) << qint64(100) << false << int(RenewReason::trafficOut);
        QTest::newRow("two days and 95%") << kNow + 172800 << qint64(95) << qint64(100) << false << int(RenewReason::expiring);
        QTest::newRow("ten days and 95%") << kNow + 864000 << qint64(95) << qint64(100) << false << int(RenewReason::trafficLow);
        QTest::newRow("no total no traffic reason") << qint64(0) << qint64(1000) << qint64(0) << false << -1;
        QTest::newRow("manual") << kNow - 10 << qint64(0) << qint64(0) << true << -1;
        QTest::newRow("all well") << kNow + 864000 << qint64(10) << qint64(100) << false << -1;
        QTest::newRow("just over three days") << kNow + 259200 << qint64(0) << qint64(0) << false << -1;
    }
    void renewalReason()
    {
        QFETCH(qint64, expire);
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(bool, manual);
        QFETCH(int, reason);
        Subscription s(QStringLiteral("i"), QStringLiteral("t"), QString());
        s.manual = manual;
        // Used traffic goes into upload with download 0, in the order upload, download, total,
        // expire.
        s.userInfo = UserInfo(used, 0, total, expire);
        const auto r = Renewal::reason(s, kNowMs);
        QCOMPARE(r ? int(*r) : -1, reason);
    }

    // Milliseconds are cut to whole seconds before subtracting: expiry kNow+5 at kNowMs+999 leaves
    // 5, not 4. With expiry at the qint64 maximum and now at -5000 ms, max − (−5) would overflow,
    // and the result stays at the maximum.
    void renewalLeft()
    {
        Subscription s(QStringLiteral("i"), QStringLiteral("t"), QString());
        QVERIFY(!Renewal::left(s, kNowMs));
        s.userInfo = UserInfo(0, 0, 0, kNow + 5);
        QCOMPARE(Renewal::left(s, kNowMs + 999).value(), qint64(5));
        s.userInfo = UserInfo(0, 0, 0, std::numeric_limits<qint64>::max());
        QCOMPARE(Renewal::left(s, -5000).value(), std::numeric_limits<qint64>::max());
    }
};

QTEST_GUILESS_MAIN(TestProviderParams)
#include "tst_provider_params.moc"
