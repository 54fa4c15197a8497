/*
 * Drives AppController's remote refresh against a local TLS test server that serves signed
 * configuration documents at a primary path and a fallback path. initTestCase signs a fixed set of
 * release, announcement and push documents once and files them by name. init then builds fresh
 * stores, server, settings, fake clock, scripted engine and notification recorder before every
 * test, and cleanup clears the shared objects again. Each test sets the replies m_primary and
 * m_fallback, which the server handler reads at request time, calls refreshRemote, and checks
 * request counts, the stored release, update offers and prompts, announcements and shown
 * notifications.
 */
#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/net/http_client.h"
#include "core/service_settings.h"
#include "core/storage/key_source.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "features/remote/push.h"

#include "app_controller_test_peer.h"
#include "fake_clock.h"
#include "recording_notifications.h"
#include "scripted_engine.h"
#include "signed_documents.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::TestReply;

namespace {

// JSON written with single quotes, so that the texts stay plain literals.
QString json(const char *text)
{
    // Every single quote becomes a double quote, so a text cannot hold a literal apostrophe; for
    // example "{'id': 'n1'}" turns into {"id": "n1"}.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A list of plain ASCII texts.
QStringList names(std::initializer_list<const char *> items)
{
    // Items keep their input order, which initTestCase relies on to pair each name with the signed
    // text at the same index.
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Used both as the device's "hwid" and in bucketOf, so the rollout rows can place this device just
// inside or just outside a rollout.
const QString kHwid = QStringLiteral("0123456789abcdef0123456789abcdef");
// One minute in milliseconds, the unit the fake clock is advanced in here.
constexpr qint64 kMinute = 60000;

// Builds a windows release of version 2.9.0 whose url carries an {abi} placeholder and whose
// sha256 is 64 'a' characters; %2 splices extra fields into the platform object, and pushes and
// sig start empty until signing.
QString release(const QString &fields)
{
    // The quote swap runs before arg inserts the fields, so callers must pass fields already run
    // through json().
    return json("{'platforms': {'windows': {'version': '2.9.0', 'url': 'https://dl.example/kiv-{abi}.exe', "
                "'sha256': '%1', %2}}, 'pushes': [], 'sig': ''}")
        .arg(QString(64, QLatin1Char('a')), fields);
}

// Wraps a task so that startTask can report through a bool when it has finished.
QCoro::Task<bool> ended(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// Recomputes the rollout bucket: SHA-256 of "hwid:version", the first two bytes read as a
// big-endian number, then modulo 100, giving 0 to 99; bytes 0x01 0x02 would give 258 % 100 = 58.
int bucketOf(const QString &version)
{
    const QByteArray d =
        QCryptographicHash::hash((kHwid + QStringLiteral(":") + version).toUtf8(), QCryptographicHash::Sha256);
    // The quint8 casts stop QByteArray's char values from being sign-extended, which would make
    // the sum negative for bytes of 0x80 and above.
    return (quint8(d[0]) * 256 + quint8(d[1])) % 100;
}

} // namespace

class TestRemoteRefresh : public QObject
{
    Q_OBJECT

    test::TestCa m_ca;
    // Holds the signed texts in the order of the forms, plus the public key that init puts into
    // ServiceSettings so signatures verify.
    test::SignedDocuments m_docs;
    QMap<QString, QString> m_text; // document name -> signed text
    std::unique_ptr<test::TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<test::FakeClock> m_clock;
    std::shared_ptr<test::ScriptedEngine> m_engine;
    std::shared_ptr<test::RecordingNotifications> m_shown;
    std::unique_ptr<AppController> m_app;
    // Served at /config.json; the handler reads it on each request, so a test can swap it between
    // refreshes.
    TestReply m_primary;
    // Served at /__duvra/kiv-config.json, asked only when the primary does not give a usable
    // document.
    TestReply m_fallback;

    // Counts requests to either configuration path, so one refresh that fails on the primary and
    // falls back counts as two.
    int fetches() const
    {
        int n = 0;
        for (const auto &r : m_server->requests())
            n += r.path() == "/config.json" || r.path() == "/__duvra/kiv-config.json";
        return n;
    }
    // A name missing from m_text gives an empty body with status 200.
    TestReply doc(const QString &name) const { return TestReply{200, {}, m_text.value(name).toUtf8()}; }
    void serve(const QString &name) { m_primary = doc(name); }
    // run waits until the refresh coroutine has finished.
    void refresh() { run(m_app->refreshRemote()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Russian is chosen so translated texts match the expected strings, such as the
        // notification title "Вышла kiv 2.9.0".
        L::setLanguage(QStringLiteral("ru"));
        QVERIFY(m_ca.isValid());
        // bucketOut uses a rollout equal to this bucket and bucketIn one above it; with b = 42,
        // rollout 42 leaves the device out and 43 lets it in, as offer_data expects.
        const int b = bucketOf(QStringLiteral("2.9.0"));
        // These names must stay in the order of the forms below, as they are paired by index.
        const QStringList docNames = names({"plain", "rollout0", "required", "bucketOut", "bucketIn", "newer",
                                            "announce", "announceOther", "announceOld", "pushes"});
        // The "newer" form replaces the version 2.9.0 with 2.9.1 in an otherwise full rollout
        // document.
        const QStringList forms{
            release(json("'notes': 'Fixes'")),
            release(json("'rollout': 0")),
            release(json("'rollout': 0, 'minVersion': '2.9.0'")),
            release(json("'rollout': %1").arg(b)),
            release(json("'rollout': %1").arg(b + 1)),
            release(json("'rollout': 100")).replace(QStringLiteral("2.9.0"), QStringLiteral("2.9.1")),
            json("{'announcement': {'id': 'n1', 'text': 'Работы', 'kind': 'warning'}, 'sig': ''}"),
            json("{'announcement': {'id': 'n2', 'text': 'Снова'}, 'sig': ''}"),
            json("{'announcement': {'id': 'n3', 'text': 'Старым', 'maxVersion': '2.8.4'}, 'sig': ''}"),
            json("{'pushes': [{'id': 'p1', 'title': 'Promo', 'text': 't', 'at': 1000}], 'sig': ''}"),
        };
        // Signing fills in each sig; the comparison checks that one text came back per form.
        m_docs = test::signDocuments(forms);
        QCOMPARE(m_docs.texts.size(), forms.size());
        for (int i = 0; i < docNames.size(); ++i)
            m_text.insert(docNames[i], m_docs.texts[i]);
    }

    void init()
    {
        // A new temporary directory per test keeps stored preferences such as dismissed updates,
        // prompt times and announcements from leaking between tests.
        m_dir = std::make_unique<QTemporaryDir>();
        PreferenceStore::setShared(std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini"))));
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(m_dir->filePath(QStringLiteral("protected")),
                                                                   std::make_shared<MemoryKeySource>()));
        m_server = std::make_unique<test::TestHttpServer>();
        const auto leaf = m_ca.issue(QStringLiteral("site"), {}, {QStringLiteral("127.0.0.1")});
        QVERIFY(m_server->useTls(leaf.certFile, leaf.keyFile));
        QVERIFY(m_server->start());
        // Default: the primary serves the plain release and the fallback answers 404, so one
        // refresh makes one fetch.
        m_primary = doc(QStringLiteral("plain"));
        m_fallback = TestReply{404};
        m_server->setHandler([this](const test::TestRequest &r) {
            if (r.path() == "/config.json")
                return m_primary;
            if (r.path() == "/__duvra/kiv-config.json")
                return m_fallback;
            return TestReply{404};
        });
        ServiceSettings s;
        const QString origin = m_server->url(QString());
        s.serviceSite = origin;
        s.subscriptionSite = origin;
        // The public key from signing, so documents signed in initTestCase pass verification and
        // altered ones fail.
        s.remoteConfigKey = m_docs.publicKey;
        ServiceSettings::setCurrent(s);

        m_clock = std::make_shared<test::FakeClock>();
        m_engine = std::make_shared<test::ScriptedEngine>();
        m_shown = std::make_shared<test::RecordingNotifications>();
        // Push takes its notifications and clock globally rather than through the controller
        // options, so they are set here as well.
        Push::setNotifications(m_shown);
        Push::setClock(m_clock);
        net::HttpClientSettings http;
        http.caFile = m_ca.caFile();
        AppController::Options o;
        o.clock = m_clock;
        o.backend = m_engine;
        o.httpClient = std::make_shared<net::HttpClient>(http);
        o.localeName = QStringLiteral("ru_RU");
        m_app = std::make_unique<AppController>(o);
        // No outside resolver is ever asked.
        m_app->source = RemnawaveSource(RemnawaveSource::Options{o.httpClient, m_clock, {}});
        // Version 2.8.5 is older than the 2.9.0 in most documents, so the plain release is offered
        // by default.
        m_app->device.insert(QStringLiteral("hwid"), kHwid);
        m_app->device.insert(QStringLiteral("version"), QStringLiteral("2.8.5"));
    }
    void cleanup()
    {
        // The controller goes first, before the shared settings and stores it was built with are
        // cleared.
        m_app.reset();
        Push::setNotifications(nullptr);
        ServiceSettings::setCurrent({});
        PreferenceStore::setShared(nullptr);
        ProtectedStore::setShared(nullptr);
    }

    // A successful refresh blocks another for 30 minutes: at 29 minutes there is one fetch, at 30
    // two. Setting the wall clock back three days does not hold back the refresh at 30 minutes. A
    // failure throttles too, but each failed refresh asks both addresses, so the counts are 2 and
    // 4.
    void throttle_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("wallBack");
        QTest::addColumn<int>("status"); // of both addresses; 200: the good document
        QTest::addColumn<int>("expected");
        QTest::newRow("29 minutes") << 29 * kMinute << false << 200 << 1;
        QTest::newRow("30 minutes") << 30 * kMinute << false << 200 << 2;
        QTest::newRow("30 minutes, wall clock set back") << 30 * kMinute << true << 200 << 2;
        QTest::newRow("29 minutes after a failure") << 29 * kMinute << false << 500 << 2;
        QTest::newRow("30 minutes after a failure") << 30 * kMinute << false << 500 << 4;
    }
    void throttle()
    {
        QFETCH(qint64, gapMs);
        QFETCH(bool, wallBack);
        QFETCH(int, status);
        QFETCH(int, expected);
        // A failing status is put on both addresses, so every attempt also tries the fallback.
        if (status != 200) {
            m_primary = TestReply{status};
            m_fallback = TestReply{status};
        }
        refresh();
        m_clock->advance(gapMs);
        if (wallBack)
            m_clock->setWall(m_clock->nowMs() - 3LL * 24 * 3600 * 1000);
        refresh();
        QCOMPARE(fetches(), expected);
    }

    // The 200 ms delay keeps the first refresh in flight while the second one starts.
    void secondCallDuringARefreshReturnsAtOnce()
    {
        m_primary.delayMs = 200;
        auto first = test::startTask(ended(m_app->refreshRemote()));
        auto second = test::startTask(ended(m_app->refreshRemote()));
        // Checked at once, without waiting: a second call made during a refresh ends straight
        // away.
        QVERIFY(*second.done);
        QTRY_VERIFY(*first.done);
        QCOMPARE(fetches(), 1);
        // The one fetch from the first call did store a release.
        QVERIFY(AppControllerTestPeer::_release(*m_app));
    }

    void fallbackAndSignature()
    {
        QSignalSpy changes(m_app.get(), &AppController::changed);
        // The primary fails, so the release must come from the fallback, making two fetches.
        m_primary = TestReply{404};
        m_fallback = doc(QStringLiteral("plain"));
        refresh();
        QCOMPARE(fetches(), 2);
        // changed is emitted once for the newly stored release.
        QCOMPARE(AppControllerTestPeer::_release(*m_app)->version, QStringLiteral("2.9.0"));
        QCOMPARE(changes.size(), 1);

        // A text whose signature fails changes nothing.
        QString tampered = m_text.value(QStringLiteral("newer"));
        // Editing the version in a signed text breaks its signature; the text is still fetched but
        // must change nothing.
        tampered.replace(QStringLiteral("2.9.1"), QStringLiteral("2.9.2"));
        m_primary = TestReply{200, {}, tampered.toUtf8()};
        QSignalSpy offers(m_app.get(), &AppController::releaseOffered);
        // Moves past the 30 minute throttle so the tampered text is actually fetched.
        m_clock->advance(30 * kMinute);
        refresh();
        QCOMPARE(fetches(), 3);
        QCOMPARE(AppControllerTestPeer::_release(*m_app)->version, QStringLiteral("2.9.0"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(offers.size(), 0);
        QVERIFY(m_shown->shown.isEmpty());
    }

    // An update is offered when the rollout takes in the device's bucket; a minVersion above the
    // running version makes it required even at rollout 0. A dismissed version is not offered
    // again unless a newer one comes or it is required. A "play" installer, a missing current
    // version or a current version equal to the release, even with a build suffix, gives no offer.
    void offer_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("dismissed");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("required");
        QTest::newRow("rollout 100") << "plain"
                                     << "2.8.5"
                                     << ""
                                     << "" << true << false;
        QTest::newRow("rollout 0") << "rollout0"
                                   << "2.8.5"
                                   << ""
                                   << "" << false << false;
        QTest::newRow("rollout 0, required") << "required"
                                             << "2.8.5"
                                             << ""
                                             << "" << true << true;
        QTest::newRow("bucket at the rollout") << "bucketOut"
                                               << "2.8.5"
                                               << ""
                                               << "" << false << false;
        QTest::newRow("bucket below the rollout") << "bucketIn"
                                                  << "2.8.5"
                                                  << ""
                                                  << "" << true << false;
        QTest::newRow("dismissed") << "plain"
                                   << "2.8.5"
                                   << ""
                                   << "2.9.0" << false << false;
        QTest::newRow("dismissed, then newer") << "newer"
                                               << "2.8.5"
                                               << ""
                                               << "2.9.0" << true << false;
        QTest::newRow("dismissed but required") << "required"
                                                << "2.8.5"
                                                << ""
                                                << "2.9.0" << true << true;
        QTest::newRow("store install") << "plain"
                                       << "2.8.5"
                                       << "play"
                                       << "" << false << false;
        QTest::newRow("no current version") << "required"
                                            << ""
                                            << ""
                                            << "" << false << false;
        QTest::newRow("already current") << "plain"
                                         << "2.9.0"
                                         << ""
                                         << "" << false << false;
        QTest::newRow("build suffix of the same version") << "plain"
                                                          << "2.9.0+61"
                                                          << ""
                                                          << "" << false << false;
    }
    void offer()
    {
        QFETCH(QString, document);
        QFETCH(QString, current);
        QFETCH(QString, installer);
        QFETCH(QString, dismissed);
        QFETCH(bool, offered);
        QFETCH(bool, required);
        // With no version entry the controller has no current version to compare.
        if (current.isEmpty())
            m_app->device.remove(QStringLiteral("version"));
        else
            m_app->device.insert(QStringLiteral("version"), current);
        if (!installer.isEmpty())
            m_app->device.insert(QStringLiteral("installer"), installer);
        // Set before the refresh, so the dismissal counts when the offer is decided.
        m_app->settings.dismissedUpdate = dismissed;
        serve(document);
        QSignalSpy offers(m_app.get(), &AppController::releaseOffered);
        refresh();
        // A release is stored in every row, so a missing offer comes from the offer rules and not
        // from a failed fetch.
        QVERIFY(AppControllerTestPeer::_release(*m_app));
        QCOMPARE(m_app->availableUpdate().has_value(), offered);
        QCOMPARE(m_app->updateRequired(), required);
        QCOMPARE(offers.size(), offered ? 1 : 0);
        // The signal carries the same release that availableUpdate returns.
        if (offered)
            QCOMPARE(offers[0][0].value<RemoteRelease>(), *m_app->availableUpdate());
    }

    void promptOnce()
    {
        // Required: once per run, whatever the stored prompt says.
        serve(QStringLiteral("required"));
        refresh();
        // Required release: the first check after the refresh asks for a prompt.
        QVERIFY(m_app->shouldPromptUpdate());
        m_app->markUpdatePrompted(QStringLiteral("2.9.0"));
        // After marking, no further prompt in this run even for a required update.
        QVERIFY(!m_app->shouldPromptUpdate());
        // QTRY_COMPARE lets the stored version catch up if it is written after markUpdatePrompted
        // returns; the time stored is the fake clock's.
        QTRY_COMPARE(m_app->settings.updatePromptVersion, QStringLiteral("2.9.0"));
        QCOMPARE(m_app->settings.updatePromptAt, m_clock->nowMs());
    }

    void repromptAfterThreeDays()
    {
        refresh();
        QVERIFY(m_app->shouldPromptUpdate());
        m_app->markUpdatePrompted(QStringLiteral("2.9.0"));
        QVERIFY(!m_app->shouldPromptUpdate());
        // 259200000 ms is exactly three days; at that moment there is still no prompt.
        m_clock->advance(259200000);
        QVERIFY(!m_app->shouldPromptUpdate());
        // One millisecond past three days prompts again, so the wait must be strictly exceeded.
        m_clock->advance(1);
        QVERIFY(m_app->shouldPromptUpdate());
        // A newer version is prompted at once.
        m_app->markUpdatePrompted(QStringLiteral("2.9.0"));
        // The clock has already moved over three days, past the refresh throttle, so this refresh
        // fetches 2.9.1, which differs from the prompted 2.9.0.
        serve(QStringLiteral("newer"));
        QSignalSpy offers(m_app.get(), &AppController::releaseOffered);
        refresh();
        QCOMPARE(offers.size(), 1);
        QVERIFY(m_app->shouldPromptUpdate());
    }

    void downloadAddress()
    {
        refresh();
        const RemoteRelease r = *AppControllerTestPeer::_release(*m_app);
        // The engine gives no "abi": the running build's installer.
        QCOMPARE(m_app->updateUrl(r), QStringLiteral("https://dl.example/kiv-x64.exe"));
        // A device "abi" value replaces the {abi} placeholder instead of the default x64.
        m_app->device.insert(QStringLiteral("abi"), QStringLiteral("arm64"));
        QCOMPARE(m_app->updateUrl(r), QStringLiteral("https://dl.example/kiv-arm64.exe"));
    }

    void announcement()
    {
        serve(QStringLiteral("announce"));
        refresh();
        QCOMPARE(m_app->visibleAnnouncement()->id, QStringLiteral("n1"));
        // The kind "warning" sets the warning flag.
        QVERIFY(m_app->visibleAnnouncement()->warning);
        run(m_app->dismissAnnouncement(QStringLiteral("n1")));
        QVERIFY(!m_app->visibleAnnouncement());
        // The same document fetched again keeps the dismissed id n1 hidden.
        m_clock->advance(30 * kMinute);
        refresh();
        QVERIFY(!m_app->visibleAnnouncement());
        serve(QStringLiteral("announceOther"));
        m_clock->advance(30 * kMinute);
        refresh();
        QCOMPARE(m_app->visibleAnnouncement()->text, QStringLiteral("Снова"));
        // n3 has a maxVersion of 2.8.4, below the running 2.8.5, so it is not shown.
        serve(QStringLiteral("announceOld"));
        m_clock->advance(30 * kMinute);
        refresh();
        QVERIFY(!m_app->visibleAnnouncement());
    }

    void servicesAfterTheFetch_data()
    {
        QTest::addColumn<bool>("foreground");
        QTest::newRow("in the foreground") << true;
        QTest::newRow("in the background") << false;
    }
    // After a fetch the controller also runs subscription expiry reminders, update notifications
    // and pushes. In the foreground only the expiry reminder appears; in the background the update
    // notification for 2.9.0 appears as well.
    void servicesAfterTheFetch()
    {
        QFETCH(bool, foreground);
        // pushSince is set below the push's at value of 1000 in the "pushes" document, which is
        // then expected to be shown.
        PreferenceStore::shared()->setInteger(prefkeys::pushSince, 500);
        Subscription ending(QStringLiteral("s1"), QStringLiteral("Ending"), QStringLiteral("https://p.example/s"));
        // UserInfo's last value is an expiry in seconds, here one hour from the fake clock's now.
        ending.userInfo = UserInfo(0, 0, 0, m_clock->nowMs() / 1000 + 3600);
        m_app->subscriptions = {ending};
        m_app->setForeground(foreground);
        serve(QStringLiteral("plain"));
        refresh();
        QTRY_COMPARE(m_shown->shown.size(), foreground ? 1 : 2);
        QStringList titles;
        for (const auto &n : m_shown->shown)
            titles << n.title;
        QVERIFY(titles.contains(QStringLiteral("Ending")));
        // The update notification is shown only when the app is in the background.
        QCOMPARE(titles.contains(QStringLiteral("Вышла kiv 2.9.0")), !foreground);
        // The statistics snapshot went to its store.
        QVERIFY(PreferenceStore::shared()->contains(prefkeys::tmDevice));

        // The push document is fetched after another 30 minutes, and its push becomes the latest
        // notification.
        serve(QStringLiteral("pushes"));
        m_clock->advance(30 * kMinute);
        refresh();
        QCOMPARE(m_shown->shown.last().title, QStringLiteral("Promo"));
    }

    // Only "Second" gets a reminder: the manual one is left out, "Quiet" turns expiry notices off
    // through its params, "NoExpiry" has no expiry, and of the two remaining only the first in
    // list order is shown.
    void expiryReminderOrder()
    {
        // Two hours ahead, in seconds.
        const qint64 soon = m_clock->nowMs() / 1000 + 7200;
        Subscription manual(Subscription::manualId, QStringLiteral("Manual"), QString());
        manual.manual = true;
        manual.userInfo = UserInfo(0, 0, 0, soon);
        Subscription quiet(QStringLiteral("q"), QStringLiteral("Quiet"), QStringLiteral("https://p.example/q"));
        quiet.userInfo = UserInfo(0, 0, 0, soon);
        quiet.params = *ProviderParams::fromJson(Json{{"notification-subs-expire", false}});
        Subscription none(QStringLiteral("n"), QStringLiteral("NoExpiry"), QStringLiteral("https://p.example/n"));
        Subscription second(QStringLiteral("s"), QStringLiteral("Second"), QStringLiteral("https://p.example/s"));
        second.userInfo = UserInfo(0, 0, 0, soon);
        Subscription third(QStringLiteral("t"), QStringLiteral("Third"), QStringLiteral("https://p.example/t"));
        third.userInfo = UserInfo(0, 0, 0, soon);
        m_app->subscriptions = {manual, quiet, none, second, third};
        // Saving the list starts the reminders.
        run(AppControllerTestPeer::_save(*m_app));
        QTRY_COMPARE(m_shown->shown.size(), 1);
        QCOMPARE(m_shown->shown[0].title, QStringLiteral("Second"));
    }
};

// A QCoreApplication is enough, as no widgets are created.
QTEST_GUILESS_MAIN(TestRemoteRefresh)
#include "tst_remote_refresh.moc"
