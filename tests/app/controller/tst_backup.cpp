/*
 * Covers exporting a backup from the app controller and importing it on a fresh or filled
 * controller, using ScreenFixture to start the app with given subscriptions and a selected server.
 * The export tests check which subscriptions and settings keys are written and how many
 * subscriptions are left out. The import tests check how records merge with the existing list:
 * duplicate URLs, id clashes, the record cap, settings validated one by one, and refusal of
 * malformed input, which must leave memory, the protected vault and the preferences as they were.
 * The last test checks that a server edit survives a re-download and can be reset.
 */
#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"
#include "features/subscription/data/subscription_exception.h"

#include "screen_fixture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QCryptographicHash>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::ScreenFixture;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;

namespace {

// Shorthand for a QString from UTF-8 literals in the expected lists.
QString S(const char *t)
{
    return QString::fromUtf8(t);
}

Server trojan(const QString &name, int port, const QString &secret = QStringLiteral("secret"))
{
    return ScreenFixture::server(QStringLiteral("trojan://%1@127.0.0.1:%2#%3").arg(secret).arg(port).arg(name));
}

// A URL subscription titled "Sub <id>" with one server, so an export can be seen to drop or keep
// servers.
Subscription urlSub(const QString &id, const QString &url)
{
    Subscription s(id, QStringLiteral("Sub ") + id, url);
    s.servers << trojan(QStringLiteral("In ") + id, 2100);
    return s;
}

// The manual bucket: fixed manualId, no URL and the manual flag set.
Subscription bucket(const QList<Server> &servers)
{
    Subscription m(Subscription::manualId, QStringLiteral("Добавлено вручную"), QString());
    m.manual = true;
    m.servers = servers;
    return m;
}

// Keys come out in the object's iteration order, which exportShape compares against an exact list.
QStringList keysOf(const Json &object)
{
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

QStringList idsOf(const QList<Subscription> &subs)
{
    QStringList out;
    for (const Subscription &s : subs)
        out << s.id;
    return out;
}

// What a message handler saw while it was installed.
QStringList g_messages;
// Installed by badBackupChangesNothing to collect every logged message during an import.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

} // namespace

// Each slot builds its own ScreenFixture, so no app state or stores are shared between slots.
class TestBackup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Three subscriptions go in; the hidden one is left out, so leftOut is 1 and subs has 2
    // entries. The URL subscription is written with an empty server array, while the manual bucket
    // keeps its one server. Keys tied to this device are left out of settings, while mtu goes
    // through.
    void exportShape()
    {
        ScreenFixture f;
        Subscription plain = urlSub(QStringLiteral("plain"), QStringLiteral("https://a.example/s"));
        Subscription hidden = urlSub(QStringLiteral("hidden"), QStringLiteral("https://h.example/s"));
        hidden.hidden = true;
        Subscription m = bucket({trojan(QStringLiteral("Hand"), 2200)});
        AppController &app = f.start({plain, hidden, m}, plain.servers.first().id());
        app.settings.linkKey = QStringLiteral("local key");
        app.settings.dismissedUpdate = QStringLiteral("9.9");
        app.settings.mtu = 1400;
        const auto [backup, leftOut] = app.exportBackup();
        QCOMPARE(leftOut, 1);
        QCOMPARE(keysOf(backup), (QStringList{S("v"), S("subs"), S("settings"), S("selected")}));
        QVERIFY(backup["v"] == Json(1));
        QCOMPARE(int(backup["subs"].size()), 2);
        QVERIFY(backup["subs"][0]["id"] == Json("plain"));
        QVERIFY(backup["subs"][0]["servers"].is_array() && backup["subs"][0]["servers"].empty());
        QCOMPARE(int(backup["subs"][1]["servers"].size()), 1);
        for (const char *key : {"hwidOverride", "linkKey", "dismissedUpdate", "updatePromptVersion", "updatePromptAt",
                                "dismissedAnnouncement"})
            QVERIFY2(!backup["settings"].contains(key), key);
        QVERIFY(backup["settings"]["mtu"] == Json(1400));
        QVERIFY(backup["selected"] == Json(plain.servers.first().id().toStdString()));
    }

    // A hidden subscription is exported when its admin-hwids param holds the lowercase hex SHA-256
    // of this device's hwid, so none is left out.
    void exportHiddenForAdministrator()
    {
        ScreenFixture f;
        Subscription hidden = urlSub(QStringLiteral("hidden"), QStringLiteral("https://h.example/s"));
        hidden.hidden = true;
        AppController &app = f.start({hidden});
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(app.hwid().toUtf8(), QCryptographicHash::Sha256).toHex());
        app.subscriptions[0].params.set(QStringLiteral("admin-hwids"), digest);
        const auto [backup, leftOut] = app.exportBackup();
        QCOMPARE(leftOut, 0);
        QCOMPARE(int(backup["subs"].size()), 1);
        // No server was selected at start, so selected may be null.
        QVERIFY(backup["selected"].is_null() || backup["selected"].is_string());
    }

    // Device a lives only inside the block, so its fixture is gone before device b starts empty
    // and imports what a exported.
    void roundTripBetweenDevices()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        http.setHandler([](const kiv::test::TestRequest &) {
            return TestReply{200, {}, "trojan://secret@fresh.example:443#Fresh\n"};
        });
        Json backup;
        QString selected;
        {
            ScreenFixture a;
            Subscription s = urlSub(QStringLiteral("s1"), http.url(QStringLiteral("/one")));
            Subscription m = bucket({trojan(QStringLiteral("Hand"), 2200)});
            AppController &app = a.start({s, m}, m.servers.first().id());
            app.settings.mtu = 1420;
            selected = m.servers.first().id();
            backup = app.exportBackup().first;
        }
        ScreenFixture b;
        AppController &app = b.start();
        // Two records are taken: the URL subscription and the manual bucket.
        const int count = run(app.importBackup(backup));
        QCOMPARE(count, 2);
        QCOMPARE(idsOf(app.subscriptions), (QStringList{S("s1"), S("manual")}));
        QCOMPARE(app.settings.mtu, 1420);
        QCOMPARE(app.selectedId, std::optional<QString>(selected));
        // Stored, and the background refresh and latency check follow.
        QCOMPARE(idsOf(run(Storage().loadSubscriptions())), (QStringList{S("s1"), S("manual")}));
        QCOMPARE(run(Storage().loadSettings()).mtu, 1420);
        // QTRY polls until the refresh after import has downloaded "Fresh" from the test server in
        // place of the backup's server.
        QTRY_VERIFY(!app.subscriptions[0].servers.isEmpty() &&
                    app.subscriptions[0].servers[0].name() == QStringLiteral("Fresh"));
        QTRY_VERIFY(app.lastPingAt.has_value());
    }

    // The backup brings b, a2 with the same URL as the existing a, c, and a manual bucket holding
    // s2, which is already present, and the new s3.
    void mergeRules()
    {
        ScreenFixture f;
        const Server s1 = trojan(QStringLiteral("One"), 2301), s2 = trojan(QStringLiteral("Two"), 2302),
                     s3 = trojan(QStringLiteral("Three"), 2303);
        Subscription a = urlSub(QStringLiteral("a"), QStringLiteral("https://a.example/s"));
        AppController &app = f.start({a, bucket({s1, s2})}, s1.id());
        app.settings.linkKey = QStringLiteral("mine");
        app.settings.dismissedUpdate = QStringLiteral("1.0");

        Json subs = Json::array();
        for (const Subscription &s :
             {urlSub(QStringLiteral("b"), QStringLiteral("https://b.example/s")),
              urlSub(QStringLiteral("a2"), QStringLiteral("https://a.example/s")),
              urlSub(QStringLiteral("c"), QStringLiteral("https://c.example/s")), bucket({s2, s3})})
            subs.push_back(s.toJson());
        Json settings = Json::object();
        settings["linkKey"] = "theirs";
        settings["dismissedUpdate"] = "2.0";
        settings["mtu"] = 1300;
        Json backup = Json::object();
        backup["v"] = 1;
        backup["subs"] = subs;
        backup["settings"] = settings;
        backup["selected"] = "elsewhere";
        QCOMPARE(run(app.importBackup(backup)), 3);
        // a2 is dropped for its duplicate URL, the new subscriptions go ahead of a with the last
        // given first, and the manual bucket stays at the end.
        QCOMPARE(idsOf(app.subscriptions), (QStringList{S("c"), S("b"), S("a"), S("manual")}));
        QStringList manual;
        for (const Server &s : app.subscriptions.last().servers)
            manual << s.name();
        // The manual buckets merge: s2 is not added twice, s3 is added after the existing servers.
        QCOMPARE(manual, (QStringList{S("One"), S("Two"), S("Three")}));
        // Device-bound settings keep the local values while mtu is taken from the backup.
        QCOMPARE(app.settings.linkKey, QStringLiteral("mine"));
        QCOMPARE(app.settings.dismissedUpdate, QStringLiteral("1.0"));
        QCOMPARE(app.settings.mtu, 1300);
        // "elsewhere" matches no server, so the selection in force is kept.
        QCOMPARE(app.selectedId, std::optional<QString>(s1.id()));
    }

    // A value the settings pages would not take keeps the one in force; the
    // backup's other values are taken, and the caller learns how many were left out.
    void settingsOutsideTheRulesKeepCurrent_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("leftOut");
        // 99999 is past the largest port, 65535.
        QTest::newRow("socks port too high") << S("{\"socksPort\":99999}") << 1;
        QTest::newRow("http port negative") << S("{\"httpPort\":-1}") << 1;
        // The rules start the ports at 1025, so 80 is refused.
        QTest::newRow("port below 1025") << S("{\"httpPort\":80}") << 1;
        QTest::newRow("mtu 1") << S("{\"mtu\":1}") << 1;
        QTest::newRow("mux streams 0") << S("{\"muxConcurrency\":0}") << 1;
        QTest::newRow("file check address") << S("{\"pingUrl\":\"file:///etc/passwd\"}") << 1;
        QTest::newRow("javascript resolver") << S("{\"remoteDns\":\"javascript:alert(1)\"}") << 1;
        QTest::newRow("file resolver") << S("{\"remoteDns\":\"file:///etc/hosts\"}") << 1;
        QTest::newRow("empty direct resolver") << S("{\"directDns\":\"\"}") << 1;
        QTest::newRow("unknown log level") << S("{\"logLevel\":\"trace\"}") << 1;
        QTest::newRow("unknown domain strategy") << S("{\"domainStrategy\":\"UseIP; rm\"}") << 1;
        QTest::newRow("update interval not offered") << S("{\"updateHours\":100000}") << 1;
        // Opening the proxy to the network needs both a login and a password.
        QTest::newRow("open to the network without login")
            << S("{\"allowLan\":true,\"proxyUser\":\"\",\"proxyPass\":\"\"}") << 1;
        QTest::newRow("open to the network, login without password")
            << S("{\"allowLan\":true,\"proxyUser\":\"me\",\"proxyPass\":\"\"}") << 1;
        // Three bad keys give a count of 3; each is kept at its current value on its own.
        QTest::newRow("several at once") << S("{\"socksPort\":99999,\"mtu\":1,\"pingUrl\":\"file:x\"}") << 3;
        QTest::newRow("within the rules") << S("{\"socksPort\":20000,\"remoteDns\":\"https://9.9.9.9/dns-query\","
                                               "\"pingUrl\":\"http://127.0.0.1/204\",\"allowLan\":true,"
                                               "\"proxyUser\":\"me\",\"proxyPass\":\"pw\"}")
                                          << 0;
        // A bare IP resolver and an offered interval of 24 are both within the rules.
        QTest::newRow("plain resolver address") << S("{\"remoteDns\":\"8.8.8.8\",\"updateHours\":24}") << 0;
    }
    void settingsOutsideTheRulesKeepCurrent()
    {
        QFETCH(QString, settings);
        QFETCH(int, leftOut);
        ScreenFixture f;
        AppController &app = f.start();
        const AppSettings before = app.settings;
        Json given = parseJson(settings.toStdString());
        // given keeps the row's own keys, so the expected settings can be built from it without
        // the added statsEnabled.
        Json laid = given;
        // A good value beside the bad ones is taken.
        laid["statsEnabled"] = !before.statsEnabled;
        Json backup = Json::object();
        backup["v"] = 1;
        backup["subs"] = Json::array();
        backup["settings"] = laid;
        auto counted = std::make_shared<int>(-1);
        // No subscriptions are given, so the count is 0; the left-out count comes back through
        // counted.
        QCOMPARE(run(app.importBackup(backup, counted)), 0);
        QCOMPARE(*counted, leftOut);
        QCOMPARE(app.settings.statsEnabled, !before.statsEnabled);
        AppSettings expected = before;
        expected.statsEnabled = !before.statsEnabled;
        // When nothing is refused, every given key is laid over the current settings and rebuilt
        // through fromJson, the same way the import is expected to apply them.
        if (leftOut == 0) {
            Json all = before.toJson();
            for (auto it = given.begin(); it != given.end(); ++it)
                all[it.key()] = it.value();
            all["statsEnabled"] = expected.statsEnabled;
            expected = AppSettings::fromJson(all);
        }
        QVERIFY(app.settings == expected);
        // The stored settings must match memory, so a refused value never reaches storage either.
        AppSettings stored = run(Storage().loadSettings());
        QVERIFY(stored == expected);
    }

    // Only http and https subscription addresses are taken; the others are left out.
    void subscriptionAddressesAreHttp()
    {
        ScreenFixture f;
        AppController &app = f.start();
        Json subs = Json::array();
        // Ids run s0 to s4 because subs.size() is read before each push.
        for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://a.example/s",
                                "https://good.example/s", "http://plain.example/s"})
            subs.push_back(urlSub(QStringLiteral("s%1").arg(subs.size()), QString::fromLatin1(url)).toJson());
        Json backup = Json::object();
        backup["subs"] = subs;
        auto counted = std::make_shared<int>(-1);
        // Two are taken and the three non-http addresses are counted as left out.
        QCOMPARE(run(app.importBackup(backup, counted)), 2);
        QCOMPARE(*counted, 3);
        QStringList urls;
        for (const Subscription &s : app.subscriptions)
            urls << s.url;
        // The expected order is the reverse of the given one, as in mergeRules.
        QCOMPARE(urls, (QStringList{S("http://plain.example/s"), S("https://good.example/s")}));
    }

    // A record whose id is in the list already gets a fresh one of the same
    // form, so removing one subscription never removes another.
    void takenIdGetsAFreshOne()
    {
        ScreenFixture f;
        // A numeric id; a fresh one must have the same all-digit form.
        Subscription mine = urlSub(QStringLiteral("1700000000000"), QStringLiteral("https://mine.example/s"));
        AppController &app = f.start({mine});
        Json subs = Json::array();
        subs.push_back(urlSub(QStringLiteral("1700000000000"), QStringLiteral("https://theirs.example/s")).toJson());
        subs.push_back(urlSub(QStringLiteral("1700000000000"), QStringLiteral("https://third.example/s")).toJson());
        Json backup = Json::object();
        backup["subs"] = subs;
        // Both records clash with the existing id and with each other, yet both are taken with
        // distinct new ids.
        QCOMPARE(run(app.importBackup(backup)), 2);
        QCOMPARE(app.subscriptions.size(), 3);
        QSet<QString> ids;
        for (const Subscription &s : app.subscriptions) {
            bool number = false;
            s.id.toLongLong(&number);
            QVERIFY2(number, qPrintable(s.id));
            ids.insert(s.id);
        }
        QCOMPARE(ids.size(), 3);
        // The existing subscription keeps its id and stays last; the new ones sit ahead of it,
        // reversed, so theirs is at index 1.
        QCOMPARE(app.subscriptions.last().id, mine.id);
        const QString theirs = app.subscriptions[1].id;
        QCOMPARE(app.subscriptions[1].url, S("https://theirs.example/s"));
        // Removing by theirs's new id must leave the third record and mine in storage.
        run(app.removeSubscription(theirs));
        QStringList urls;
        for (const Subscription &s : run(Storage().loadSubscriptions()))
            urls << s.url;
        QCOMPARE(urls, (QStringList{S("https://third.example/s"), S("https://mine.example/s")}));
    }

    // Past the cap a restore is refused with its own message; nothing is merged.
    void tooManyRecordsAreRefused()
    {
        ScreenFixture f;
        Subscription a = urlSub(QStringLiteral("a"), QStringLiteral("https://a.example/s"));
        AppController &app = f.start({a});
        Json subs = Json::array();
        // i runs from 0 to kMaxRestoredRecords inclusive, one record past the cap.
        for (int i = 0; i <= AppController::kMaxRestoredRecords; ++i) {
            Json record =
                Subscription(QString::number(i), QStringLiteral("S"), QStringLiteral("https://s%1.example/s").arg(i))
                    .toJson();
            subs.push_back(std::move(record));
        }
        Json backup = Json::object();
        backup["subs"] = subs;
        // A valid mtu rides along, to show that the settings are refused together with the
        // records.
        backup["settings"] = Json::object({{"mtu", 1400}});
        const auto storedBefore = run(f.vault->read(QStringLiteral("subscriptions")));
        auto outcome = kiv::test::waitTask(app.importBackup(backup));
        // The refusal comes as a SubscriptionException whose message carries the cap.
        const auto refusal = outcome.errorAs<SubscriptionException>();
        QVERIFY(refusal);
        QCOMPARE(refusal->message, L::trf("В переносе больше {0} подписок. Ничего не добавлено",
                                          {QString::number(AppController::kMaxRestoredRecords)}));
        QCOMPARE(idsOf(app.subscriptions), QStringList{S("a")});
        QVERIFY(app.settings.mtu != 1400);
        // The vault bytes match those read before the import, so nothing was written.
        QCOMPARE(run(f.vault->read(QStringLiteral("subscriptions"))), storedBefore);
    }

    void badBackupChangesNothing_data()
    {
        QTest::addColumn<QString>("backup");
        // id is a number instead of a string.
        QTest::newRow("bad record") << S(
            "{\"v\":1,\"subs\":[{\"id\":5,\"url\":\"https://x.example\",\"title\":\"X\"}]}");
        QTest::newRow("settings mtu text") << S("{\"v\":1,\"subs\":[],\"settings\":{\"mtu\":\"x\"}}");
        QTest::newRow("subs not an array") << S("{\"v\":1,\"subs\":{\"id\":\"a\"}}");
        QTest::newRow("not an object") << S("[1,2]");
        QTest::newRow("settings not an object") << S("{\"v\":1,\"subs\":[],\"settings\":\"not settings\"}");
        // A list holding a valid settings object is still refused, since settings must be an
        // object.
        QTest::newRow("settings a list") << S("{\"v\":1,\"subs\":[],\"settings\":[{\"mtu\":1400}]}");
    }
    void badBackupChangesNothing()
    {
        QFETCH(QString, backup);
        ScreenFixture f;
        Subscription a = urlSub(QStringLiteral("a"), QStringLiteral("https://a.example/s"));
        AppController &app = f.start({a});
        // A good record in front: it must not land either.
        Json parsed = parseJson(backup.toStdString());
        // Where subs is an array, a valid record is put in front, so the refusal must also drop
        // records read before the bad one.
        if (parsed.is_object() && parsed.contains("subs") && parsed["subs"].is_array())
            parsed["subs"].insert(parsed["subs"].begin(),
                                  urlSub(QStringLiteral("new"), QStringLiteral("https://new.example/s")).toJson());
        const auto storedBefore = run(f.vault->read(QStringLiteral("subscriptions")));
        const auto settingsBefore = f.prefs->text(prefkeys::settings);
        const AppSettings before = app.settings;
        g_messages.clear();
        // Every message logged during the import is kept, to check that the good record's URL
        // never appears in a log.
        const auto previous = qInstallMessageHandler(keepMessage);
        auto outcome = kiv::test::waitTask(app.importBackup(parsed));
        qInstallMessageHandler(previous);
        // The import must fail, and memory, the vault and the settings text must all be unchanged.
        QVERIFY(outcome.error);
        QCOMPARE(idsOf(app.subscriptions), QStringList{S("a")});
        QVERIFY(app.settings == before);
        QCOMPARE(run(f.vault->read(QStringLiteral("subscriptions"))), storedBefore);
        QCOMPARE(f.prefs->text(prefkeys::settings), settingsBefore);
        for (const QString &m : std::as_const(g_messages))
            QVERIFY2(!m.contains(QStringLiteral("new.example")), qPrintable(m));
    }

    // The served list has two servers; the first is edited twice, a re-download follows, and then
    // the edit is reset.
    void editSurvivesUpdateAndResets()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        http.setHandler([](const kiv::test::TestRequest &) {
            return TestReply{
                200, {}, "trojan://secret@fresh.example:443#Fresh\ntrojan://secret@other.example:443#Other\n"};
        });
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Mine"), http.url(QStringLiteral("/s")));
        AppController &app = f.start({s});
        run(app.updateSubscription(QStringLiteral("a")));
        QCOMPARE(app.subscriptions[0].servers.size(), 2);
        const Server original = app.subscriptions[0].servers[0];
        // A downloaded server starts without a custom id.
        QVERIFY(!original.customId());

        Json outbound = original.outbound();
        outbound["settings"]["servers"][0]["address"] = "first.example";
        run(app.saveServerEdit(QStringLiteral("a"), original, outbound, QStringLiteral("First")));
        outbound["settings"]["servers"][0]["address"] = "edited.example";
        outbound["settings"]["servers"][0]["port"] = 8443;
        // The second edit of the same server replaces the first, so only one override is stored.
        run(app.saveServerEdit(QStringLiteral("a"), original, outbound, QStringLiteral("Edited")));
        QCOMPARE(int(app.subscriptions[0].overrides.size()), 1);
        // An edited server keeps its original id but is flagged customId; the other server is
        // untouched.
        auto check = [&] {
            const Server &e = app.subscriptions[0].servers[0];
            QCOMPARE(e.name(), QStringLiteral("Edited"));
            QCOMPARE(e.host(), QStringLiteral("edited.example"));
            QCOMPARE(e.port(), 8443);
            QCOMPARE(e.id(), original.id());
            QVERIFY(e.customId());
            QCOMPARE(app.subscriptions[0].servers[1].name(), QStringLiteral("Other"));
        };
        check();
        // The re-download brings back the unedited Fresh server, and the stored override must
        // still be laid over it.
        run(app.updateSubscription(QStringLiteral("a")));
        check();
        // The edit is stored with the list.
        const auto stored = run(Storage().loadSubscriptions());
        QCOMPARE(stored[0].servers[0].host(), QStringLiteral("edited.example"));

        // Reset drops the override, bringing back the downloaded host and name under the same id.
        run(app.resetServerEdit(QStringLiteral("a"), app.subscriptions[0].servers[0]));
        const Server &back = app.subscriptions[0].servers[0];
        QCOMPARE(back.host(), QStringLiteral("fresh.example"));
        QCOMPARE(back.name(), QStringLiteral("Fresh"));
        QCOMPARE(back.id(), original.id());
        QVERIFY(!back.customId());
        QVERIFY(app.subscriptions[0].overrides.empty());
    }
};

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
