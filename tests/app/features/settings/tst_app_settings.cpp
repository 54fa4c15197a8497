/*
 * Checks AppSettings' JSON forms without any window: the default record's key count, order and
 * chosen defaults; the stored form without the two secret fields; a table of fromJson inputs that
 * either throw SettingsReadError or fall back to defaults; a round trip through toJson and
 * fromJson; and how unreadableDefaults differs from the plain defaults.
 */
#include "features/settings/app_settings.h"

#include "test_json.h"

#include <QTest>

using namespace kiv;
using kiv::test::js;

class TestAppSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultsAndKeyOrder()
    {
        const Json j = AppSettings().toJson();
        // 56 keys in all; the stored form checked below has 54.
        QCOMPARE(j.size(), std::size_t(56));
        QCOMPARE(j.begin().key(), std::string("autoConnectOnLaunch"));
        // Keys such as mtu and theme sort after logLevel, so logLevel being last shows that toJson
        // keeps its own key order rather than alphabetical order.
        QCOMPARE(std::prev(j.end()).key(), std::string("logLevel"));
        QCOMPARE(js(j["proxyMode"]), js(Json("tun")));
        QCOMPARE(js(j["routingMode"]), js(Json("subscription")));
        QCOMPARE(js(j["splitMode"]), js(Json("off")));
        QCOMPARE(js(j["pingMethod"]), js(Json("tcp")));
        QCOMPARE(js(j["theme"]), js(Json("dark")));
        QCOMPARE(js(j["mtu"]), js(Json(1500)));
        QCOMPARE(js(j["muxConcurrency"]), js(Json(8)));
        QCOMPARE(js(j["socksPort"]), js(Json(10808)));
        QCOMPARE(js(j["httpPort"]), js(Json(10809)));
        // Zero hours is the value the interval row shows as taken from the subscription.
        QCOMPARE(js(j["updateHours"]), js(Json(0)));
        QVERIFY(j["directRules"].is_array());
    }

    void storedFormHasNoSecrets()
    {
        AppSettings s;
        s.proxyPass = QStringLiteral("p");
        s.linkKey = QStringLiteral("k");
        const Json j = s.toStoredJson();
        // Exactly the two secrets are dropped: 56 minus 2 leaves 54.
        QCOMPARE(j.size(), std::size_t(54));
        QVERIFY(!j.contains("proxyPass"));
        QVERIFY(!j.contains("linkKey"));
    }

    void fromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // the field's value in toJson, as compact JSON

        // Rows that must fail leave key and expected empty, since the test returns as soon as the
        // exception is seen.
        QTest::newRow("empty object keeps tun") << "{}" << false << "proxyMode"
                                                << "\"tun\"";
        QTest::newRow("text for integer") << R"({"mtu": "1400"})" << true << ""
                                          << "";
        QTest::newRow("fraction for integer") << R"({"mtu": 1400.5})" << true << ""
                                              << "";
        // An integral value written as a float still throws, so integer fields take only JSON
        // integers.
        QTest::newRow("float for integer") << R"({"mtu": 1500.0})" << true << ""
                                           << "";
        // 2^64 − 1 fits an unsigned 64-bit JSON integer but exceeds int64, and it throws.
        QTest::newRow("integer above int64") << R"({"mtu": 18446744073709551615})" << true << ""
                                             << "";
        // Negative integers are kept as they are.
        QTest::newRow("negative integer") << R"({"updatePromptAt": -5})" << false << "updatePromptAt"
                                          << "-5";
        // A wrong JSON type for a list, a bool or a text field throws, unlike the unknown enum
        // text further down, which falls back instead.
        QTest::newRow("text for list") << R"({"directRules": "a"})" << true << ""
                                       << "";
        QTest::newRow("text for bool") << R"({"mux": "true"})" << true << ""
                                       << "";
        QTest::newRow("number for text") << R"({"logLevel": 3})" << true << ""
                                         << "";
        // Unknown, non-text or differently cased enum values fall back to the default instead of
        // throwing.
        QTest::newRow("unknown theme") << R"({"theme": "blue"})" << false << "theme"
                                       << "\"dark\"";
        QTest::newRow("number for enum") << R"({"proxyMode": 1})" << false << "proxyMode"
                                         << "\"tun\"";
        QTest::newRow("enum case matters") << R"({"proxyMode": "ProxyOnly"})" << false << "proxyMode"
                                           << "\"tun\"";
        QTest::newRow("enum by name") << R"({"routingMode": "ruDirect"})" << false << "routingMode"
                                      << "\"ruDirect\"";
        // A language outside the supported set, or of the wrong type, falls back to auto without
        // throwing.
        QTest::newRow("language de") << R"({"language": "de"})" << false << "language"
                                     << "\"auto\"";
        QTest::newRow("language en") << R"({"language": "en"})" << false << "language"
                                     << "\"en\"";
        QTest::newRow("language wrong type") << R"({"language": 5})" << false << "language"
                                             << "\"auto\"";
        // List elements that are not strings keep their JSON text: 1 becomes "1" and true becomes
        // "true".
        QTest::newRow("list text forms") << R"({"directRules": [1, "a", true]})" << false << "directRules"
                                         << R"(["1","a","true"])";
        QTest::newRow("null list is empty") << R"({"directRules": null})" << false << "directRules"
                                            << "[]";
        // Keys with fixed values keep them: a supplied fingerprint or sendHwid is ignored, and a
        // wrongly typed userAgent does not throw.
        QTest::newRow("fixed keys ignored")
            << R"({"fingerprint": "chrome", "sendHwid": false})" << false << "fingerprint"
            << "\"subscription\"";
        QTest::newRow("fixed bool ignored") << R"({"sendHwid": false, "userAgent": 5})" << false << "sendHwid"
                                            << "true";
        // null for a scalar keeps its default, just as null for a list gives an empty list.
        QTest::newRow("null keeps default") << R"({"mtu": null, "pingUrl": null})" << false << "mtu"
                                            << "1500";
        QTest::newRow("bool set") << R"({"allowLan": true})" << false << "allowLan"
                                  << "true";
    }

    void fromJson()
    {
        QFETCH(QString, json);
        QFETCH(bool, fails);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const Json in = Json::parse(json.toStdString());
        if (fails) {
            // Only SettingsReadError passes; another exception type fails the row.
            QVERIFY_THROWS_EXCEPTION(SettingsReadError, AppSettings::fromJson(in));
            return;
        }
        const Json out = AppSettings::fromJson(in).toJson();
        QCOMPARE(QString::fromStdString(out[key.toStdString()].dump()), expected);
    }

    void roundTrip()
    {
        AppSettings s;
        s.proxyMode = ProxyMode::proxyOnly;
        s.splitMode = SplitMode::exceptSelected;
        s.directRules = {QStringLiteral("geosite:ru"), QStringLiteral("домен.рф")};
        s.updatePromptAt = 1'700'000'000'000;
        s.theme = ThemeSetting::system;
        // The comparison uses AppSettings' equality, so every changed field, including the
        // non-ASCII rule and the value beyond 32 bits, must survive the trip.
        QCOMPARE(AppSettings::fromJson(s.toJson()), s);
    }

    void unreadableDefaultsUseProxyOnly()
    {
        QCOMPARE(AppSettings::unreadableDefaults().proxyMode, ProxyMode::proxyOnly);
        AppSettings d = AppSettings::unreadableDefaults();
        d.proxyMode = ProxyMode::tun;
        // Setting proxyMode back to tun makes the record equal the plain defaults, so proxyMode is
        // its only difference.
        QCOMPARE(d, AppSettings());
    }
};

// No widgets are created, so the GUI-less main suffices.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
