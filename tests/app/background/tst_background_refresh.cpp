/*
 * Exercises the background refresh against a local HTTP server, with fresh preference and
 * protected stores in a temporary directory for every test function. init() installs the shared
 * stores, service settings, notification sink and a fake clock, and cleanup() clears the shared
 * ones again. The subscription tests seed stored subscriptions and device headers, run
 * updateStaleSubscriptions, then read the server's request log and the stored list. The remote
 * tests seed a device snapshot and serve a signed config document, then run the whole background
 * dispatcher and check which notifications were shown and how many reports reached the server.
 */
#include "background/background_refresh.h"
#include "core/i18n/l.h"
#include "core/net/http_client.h"
#include "core/service_settings.h"
#include "core/storage/key_source.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "features/remote/push.h"
#include "storage/storage.h"

#include "fake_clock.h"
#include "recording_notifications.h"
#include "signed_documents.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::TestReply;

namespace {

// One hour in milliseconds, so that ages measured in hours can be subtracted from the fake clock's
// nowMs().
constexpr qint64 kHour = 3600 * 1000;
// The body served for every successful subscription download: a single server line, so a stored
// subscription holds exactly one server after it is downloaded.
const QByteArray kBody = "vless://11111111-2222-3333-4444-555555555555@1.2.3.4:443?type=tcp&security=none#Alpha\n";

// Turns single quotes into double quotes so JSON can be written inline without escaping; every
// apostrophe is replaced, so text passed through here cannot contain one.
QString json(const char *text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

} // namespace

// Each slot gets new stores, a new server and a new clock from init(); m_ca and m_docs are made
// once in initTestCase() and shared by all slots.
class TestBackgroundRefresh : public QObject
{
    Q_OBJECT

    test::TestCa m_ca;
    test::SignedDocuments m_docs;
    std::unique_ptr<test::TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<PreferenceStore> m_prefs;
    std::shared_ptr<test::FakeClock> m_clock;
    std::shared_ptr<test::RecordingNotifications> m_shown;
    background::BackgroundOptions m_options;
    // The reply for /config.json; remoteTick alters its body to break the signature.
    TestReply m_config;
    // The status for /sub/ downloads; only 200 comes with kBody, any other status has an empty
    // body.
    int m_subStatus = 200;

    // Counts logged requests whose path starts with prefix, so "/sub/" counts every subscription
    // download.
    int requests(const QByteArray &prefix) const
    {
        int n = 0;
        for (const auto &r : m_server->requests())
            n += r.path().startsWith(prefix);
        return n;
    }
    // Builds a subscription served from /sub/<id>; with no updatedHoursAgo, updatedAt stays unset,
    // which the refresh treats as never updated.
    Subscription sub(const QString &id, std::optional<qint64> updatedHoursAgo, std::optional<qint64> ownHours = {})
    {
        Subscription s(id, id, m_server->url(QStringLiteral("/sub/") + id));
        if (updatedHoursAgo)
            s.updatedAt = QDateTime::fromMSecsSinceEpoch(m_clock->nowMs() - *updatedHoursAgo * kHour);
        s.updateHours = ownHours;
        return s;
    }
    // The ua argument is itself JSON and goes through json() again, so a caller can pass a quoted
    // string or null; ver and model are stored as null.
    void storeHeaders(const char *ua = "'kiv/2.8.5'")
    {
        m_prefs->setText(prefkeys::deviceHeaders,
                         json("{'ua': %1, 'hwid': 'h1', 'os': 'Windows', 'ver': null, 'model': null}").arg(json(ua)));
    }
    // Stores the device snapshot and turns the remote feature on; pushSince 500 is earlier than
    // the served push's at of 1000, so that push is expected to be shown.
    void storeSnapshot(const char *version = "2.8.5", const char *installer = "")
    {
        m_prefs->setText(prefkeys::tmDevice, json("{'hwid': 'h1', 'version': '%1', 'installer': '%2', "
                                                  "'platform': 'windows', 'os': 'Windows'}")
                                                 .arg(QString::fromUtf8(version), QString::fromUtf8(installer)));
        m_prefs->setFlag(prefkeys::tmOn, true);
        m_prefs->setInteger(prefkeys::pushSince, 500);
    }

private Q_SLOTS:
    // The Russian language is set because the expected version notice title in remoteTick is the
    // Russian text.
    void initTestCase()
    {
        L::setLanguage(QStringLiteral("ru"));
        QVERIFY(m_ca.isValid());
        m_docs = test::signDocuments(
            {json("{'platforms': {'windows': {'version': '2.9.0', 'url': 'https://dl.example/k.exe', 'notes': 'N'}},"
                  " 'pushes': [{'id': 'p1', 'title': 'Promo', 'at': 1000, 'platforms': ['windows']}], 'sig': ''}")});
        QCOMPARE(m_docs.texts.size(), 1);
    }
    // New temporary directory per slot, so no stored state carries over between rows.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        // Storage() and the background code find their stores through these shared instances, so
        // they must be set before any save or load.
        PreferenceStore::setShared(m_prefs);
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("protected")),
                                                                   std::make_shared<MemoryKeySource>()));
        // Plain HTTP: the statistics go through the shared client, which trusts no test CA.
        m_server = std::make_unique<test::TestHttpServer>();
        QVERIFY(m_server->start());
        m_config = TestReply{200, {}, m_docs.texts[0].toUtf8()};
        m_subStatus = 200;
        // Routes requests: /config.json gets m_config, /sub/<id> gets a download, /api/ping gets
        // 200, and everything else, including /sub/.../json, gets 404.
        m_server->setHandler([this](const test::TestRequest &r) {
            if (r.path() == "/config.json")
                return m_config;
            if (r.path().startsWith("/sub/") && !r.path().endsWith("/json"))
                return TestReply{m_subStatus, {}, m_subStatus == 200 ? kBody : QByteArray()};
            return TestReply{r.path() == "/api/ping" ? 200 : 404};
        });
        // serviceSite points at the test server, so config and ping requests land there; the key
        // is the one that signed m_docs.
        ServiceSettings s;
        s.serviceSite = m_server->url(QString());
        s.remoteConfigKey = m_docs.publicKey;
        ServiceSettings::setCurrent(s);
        m_clock = std::make_shared<test::FakeClock>();
        m_shown = std::make_shared<test::RecordingNotifications>();
        Push::setNotifications(m_shown);
        net::HttpClientSettings http;
        http.caFile = m_ca.caFile();
        m_options.clock = m_clock;
        m_options.httpClient = std::make_shared<net::HttpClient>(http);
        m_options.dohResolvers = QList<QUrl>();
    }
    // Clears the shared instances so nothing from one slot's temporary directory reaches the next.
    void cleanup()
    {
        Push::setNotifications(nullptr);
        ServiceSettings::setCurrent({});
        PreferenceStore::setShared(nullptr);
        ProtectedStore::setShared(nullptr);
    }

    // The default interval here is 12 hours: 11 hours is not due and 12 is. A subscription's own
    // interval takes its place, so 3 hours old with 2 of its own is due, while 20 hours old with
    // 24 of its own is not, even though it is past 12.
    void dueSubscriptions_data()
    {
        QTest::addColumn<int>("updatedHoursAgo"); // -1: never
        QTest::addColumn<int>("ownHours");        // 0: none of its own
        QTest::addColumn<bool>("downloaded");
        QTest::newRow("11 hours ago") << 11 << 0 << false;
        QTest::newRow("12 hours ago") << 12 << 0 << true;
        QTest::newRow("never updated") << -1 << 0 << true;
        QTest::newRow("own interval passed") << 3 << 2 << true;
        QTest::newRow("own interval not passed") << 20 << 24 << false;
    }
    void dueSubscriptions()
    {
        QFETCH(int, updatedHoursAgo);
        QFETCH(int, ownHours);
        QFETCH(bool, downloaded);
        storeHeaders();
        // The manual bucket also has a URL, yet it must never be downloaded.
        Subscription manual(Subscription::manualId, QStringLiteral("Manual"), m_server->url(QStringLiteral("/sub/m")));
        manual.manual = true;
        const Subscription s =
            sub(QStringLiteral("s1"), updatedHoursAgo < 0 ? std::nullopt : std::optional<qint64>(updatedHoursAgo),
                ownHours ? std::optional<qint64>(ownHours) : std::nullopt);
        run(Storage().saveSubscriptions({manual, s}));
        run(background::updateStaleSubscriptions(m_options));
        QCOMPARE(requests("/sub/m"), 0);
        // Only the stored servers tell whether a download was applied; stored[1] is s1 because
        // saved order is kept.
        QCOMPARE(requests("/sub/s1") > 0, downloaded);
        const QList<Subscription> stored = run(Storage().loadSubscriptions());
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].servers.size(), downloaded ? 1 : 0);
        if (downloaded) {
            // The first logged request is s1's download, since the manual bucket is never
            // requested; its headers come from storeHeaders(), and ver stored as null sends an
            // empty x-ver-os.
            const test::TestRequest &r = m_server->requests().first();
            QCOMPARE(r.header("user-agent"), QByteArray("kiv/2.8.5"));
            QCOMPARE(r.header("x-hwid"), QByteArray("h1"));
            QCOMPARE(r.header("x-device-os"), QByteArray("Windows"));
            QVERIFY(r.header("x-ver-os").isEmpty());
        }
    }

    // Each row leaves the refresh without a user agent, so it must skip every download, even of a
    // never-updated subscription.
    void noUsableHeaders_data()
    {
        QTest::addColumn<QString>("headers"); // empty: none stored
        QTest::newRow("none stored") << QString();
        QTest::newRow("user agent null") << json("{'ua': null, 'hwid': 'h1'}");
        QTest::newRow("user agent missing") << json("{'hwid': 'h1'}");
        QTest::newRow("not an object") << json("['kiv']");
    }
    void noUsableHeaders()
    {
        QFETCH(QString, headers);
        if (!headers.isEmpty())
            m_prefs->setText(prefkeys::deviceHeaders, headers);
        run(Storage().saveSubscriptions({sub(QStringLiteral("s1"), std::nullopt)}));
        run(background::updateStaleSubscriptions(m_options));
        QCOMPARE(requests("/sub/"), 0);
    }

    // Both subscriptions are due, a because it was never updated and b because it is 30 hours old,
    // but both downloads get 404; the encrypted file must then stay byte for byte as it was.
    void failedDownloadsWriteNothing()
    {
        storeHeaders();
        run(Storage().saveSubscriptions({sub(QStringLiteral("a"), std::nullopt), sub(QStringLiteral("b"), 30)}));
        QFile file(m_dir->filePath(QStringLiteral("protected/subscriptions.bin")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        m_subStatus = 404;
        run(background::updateStaleSubscriptions(m_options));
        QVERIFY(requests("/sub/a") > 0);
        QVERIFY(requests("/sub/b") > 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void remoteTick_data()
    {
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<bool>("goodSignature");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("reports");
        // The push shows in every row where the signature holds and a snapshot exists; the version
        // notice is added only when the installer is empty and the stored version is below the
        // served 2.9.0.
        QTest::newRow("full run") << true << true << QString() << QStringLiteral("2.8.5")
                                  << QStringList{QStringLiteral("Promo"), QStringLiteral("Вышла kiv 2.9.0")} << 1;
        QTest::newRow("store install: no version notice")
            << true << true << QStringLiteral("play") << QStringLiteral("2.8.5") << QStringList{QStringLiteral("Promo")}
            << 1;
        QTest::newRow("already current") << true << true << QString() << QStringLiteral("2.9.0")
                                         << QStringList{QStringLiteral("Promo")} << 1;
        // Without a snapshot the config is not even fetched, so nothing is shown or reported.
        QTest::newRow("no snapshot") << false << true << QString() << QString() << QStringList() << 0;
        // The config is still fetched once, but a broken signature means no notifications, no
        // report and no cached config.
        QTest::newRow("bad signature") << true << false << QString() << QStringLiteral("2.8.5") << QStringList() << 0;
    }
    void remoteTick()
    {
        QFETCH(bool, snapshot);
        QFETCH(bool, goodSignature);
        QFETCH(QString, installer);
        QFETCH(QString, version);
        QFETCH(QStringList, shown);
        QFETCH(int, reports);
        if (snapshot)
            storeSnapshot(version.toUtf8().constData(), installer.toUtf8().constData());
        if (!goodSignature)
            m_config.body.replace("Promo", "Promx");
        // The whole task: it reports success whatever happened.
        QVERIFY(run(background::backgroundDispatcher(m_options)()));
        QCOMPARE(requests("/config.json"), snapshot ? 1 : 0);
        QStringList titles;
        for (const auto &n : m_shown->shown)
            titles << n.title;
        QCOMPARE(titles, shown);
        // The report counts as one ping request per run when it goes through.
        QCOMPARE(requests("/api/ping"), reports);
        if (!goodSignature)
            QVERIFY(!m_prefs->contains(prefkeys::remoteConfigCache));
    }
};

QTEST_GUILESS_MAIN(TestBackgroundRefresh)
#include "tst_background_refresh.moc"
