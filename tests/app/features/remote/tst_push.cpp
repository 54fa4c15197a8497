/*
 * Tests Push, which turns pushes from a parsed RemoteConfig, subscription expiry reminders and
 * new-version notices into system notifications. Each test gets a fresh temporary preference file,
 * a FakeClock and a RecordingNotifications sink, all injected through Push's setters, so the tests
 * control time and can see what was shown. cleanup removes the sink and the shared store.
 * restart() swaps in a new sink but keeps the preferences, which models a new process, so repeats
 * can only be blocked by what Push writes there. URL handlers for https, http and tg send opened
 * links to UrlRecorder instead of the system.
 */
#include "core/i18n/l.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/push.h"

#include "fake_clock.h"
#include "recording_notifications.h"
#include "wait_task.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kiv;
using kiv::test::run;

namespace {

// JSON written with single quotes, so that the texts stay plain literals.
QString json(const char *text)
{
    // Turns every single quote into a double quote, so text values in these documents cannot
    // contain an apostrophe.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A list of plain ASCII texts.
QStringList names(std::initializer_list<const char *> items)
{
    // Builds the expected title lists that are compared with shownTitles.
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}
} // namespace

// Receives what the system's URL handler would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to QDesktopServices::openUrl for a registered scheme, in call order.
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler names this slot by the string "open", so it must stay a slot with this
    // signature.
    void open(const QUrl &url) { opened << url; }
};

class TestPush : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<PreferenceStore> m_prefs;
    // Counts milliseconds; advance() moves it forward, so day limits can be crossed without
    // waiting.
    std::shared_ptr<test::FakeClock> m_clock;
    std::shared_ptr<test::RecordingNotifications> m_shown;
    UrlRecorder m_urls;

    // Push rules work in whole seconds, so integer division drops the milliseconds.
    qint64 now() const { return m_clock->nowMs() / 1000; }

    RemoteConfig pushes(QString json, qint64 since)
    {
        // Fills every $S with since and wraps the array as the pushes member, so the pushes go
        // through the same RemoteConfig::parse as real text.
        json.replace(QStringLiteral("$S"), QString::number(since));
        return RemoteConfig::parse(QStringLiteral("{\"pushes\": ") + json + QLatin1Char('}'));
    }
    void deliver(const RemoteConfig &config)
    {
        // Always delivers as platform windows, provider prov1, version 2.8.5 and locale ru_RU; the
        // rows build their filters against these values.
        run(Push::deliver(config, QStringLiteral("windows"), {QStringLiteral("prov1")}, QStringLiteral("2.8.5"),
                          QStringLiteral("ru_RU")));
    }
    QStringList shownTitles() const
    {
        QStringList out;
        for (const auto &n : m_shown->shown)
            out << n.title;
        return out;
    }
    void restart()
    {
        // The new sink starts with nothing shown and no set-up done, while the preferences stay as
        // they are.
        m_shown = std::make_shared<test::RecordingNotifications>();
        Push::setNotifications(m_shown);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The expected texts are Russian, so the language is set once for all tests.
        L::setLanguage(QStringLiteral("ru"));
        for (const char *scheme : {"https", "http", "tg"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
    }
    void cleanupTestCase()
    {
        for (const char *scheme : {"https", "http", "tg"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    void init()
    {
        // A new directory each time gives every test an empty preference file.
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        PreferenceStore::setShared(m_prefs);
        m_clock = std::make_shared<test::FakeClock>();
        Push::setClock(m_clock);
        restart();
        m_urls.opened.clear();
    }
    void cleanup()
    {
        Push::setNotifications(nullptr);
        PreferenceStore::setShared(nullptr);
    }

    void deliverRules_data()
    {
        // pushOn -1 leaves the switch unset; hasSince false models a fresh install with no
        // pushSince stored.
        QTest::addColumn<int>("pushOn"); // -1: never stored
        QTest::addColumn<bool>("hasSince");
        QTest::addColumn<QString>("pushes"); // titles name the push; $S is push_since
        QTest::addColumn<QStringList>("expected");
        const QString one = json("[{'id': 'a', 'title': 'A', 'at': $S}]");
        // Without pushSince, delivery shows nothing and only records now as pushSince; here the
        // push's at is now minus 60.
        QTest::newRow("fresh install only stamps") << -1 << false << one << QStringList();
        QTest::newRow("missing switch counts as on") << -1 << true << one << names({"A"});
        QTest::newRow("switched off") << 0 << true << one << QStringList();
        QTest::newRow("without a start time never shown")
            << 1 << true << json("[{'id': 'a', 'title': 'A'}]") << QStringList();
        // An at of 1000 is long before since, which is now minus 3600, so the push started before
        // the first attempt.
        QTest::newRow("started before the first attempt")
            << 1 << true << json("[{'id': 'a', 'title': 'A', 'at': 1000}]") << QStringList();
        QTest::newRow("not yet started") << 1 << true << json("[{'id': 'a', 'title': 'A', 'at': 9999999999}]")
                                         << QStringList();
        // B wants android and C another provider, so both are skipped. D names prov1 and region
        // ru, which the ru_RU locale meets, and shown order follows the list.
        QTest::newRow("in order, skipping what does not match")
            << 1 << true
            << json("[{'id': 'a', 'title': 'A', 'at': $S}, {'id': 'b', 'title': 'B', 'at': $S, 'platforms': "
                    "['android']}, {'id': 'c', 'title': 'C', 'at': $S, 'provider': 'other'}, {'id': 'd', 'title': 'D', "
                    "'at': $S, 'provider': 'prov1', 'regions': ['ru']}]")
            << names({"A", "D"});
        // A second push with the same id is dropped even though its title differs.
        QTest::newRow("one id shown once")
            << 1 << true << json("[{'id': 'a', 'title': 'A', 'at': $S}, {'id': 'a', 'title': 'A2', 'at': $S}]")
            << names({"A"});
    }
    void deliverRules()
    {
        QFETCH(int, pushOn);
        QFETCH(bool, hasSince);
        QFETCH(QString, pushes);
        QFETCH(QStringList, expected);
        if (pushOn >= 0)
            Push::setEnabled(pushOn == 1);
        // since is an hour back, so pushes stamped at since have already started.
        const qint64 since = now() - 3600;
        if (hasSince)
            m_prefs->setInteger(prefkeys::pushSince, since);
        deliver(this->pushes(pushes, hasSince ? since : now() - 60));
        QCOMPARE(shownTitles(), expected);
        // Only the fresh-install row reaches this check: pushSince must then equal now.
        if (!hasSince && pushOn != 0)
            QCOMPARE(m_prefs->integer(prefkeys::pushSince), std::optional<qint64>(now()));
        // The first notification takes its id from idFor of the push id. a, the first push in
        // every row that shows something, heads the tmAcks list.
        if (!expected.isEmpty()) {
            QCOMPARE(m_shown->shown.first().id, Push::idFor(QStringLiteral("a")));
            QCOMPARE(m_prefs->list(prefkeys::tmAcks).value_or(QStringList()).first(), QStringLiteral("a"));
        }
    }

    void shownOnceAcrossRestarts()
    {
        // Shown pushes are remembered in pushSeen, so after restart and an hour later the same
        // config shows nothing. The body comes from text and the payload from url.
        const qint64 since = now() - 10;
        m_prefs->setInteger(prefkeys::pushSince, since);
        const RemoteConfig config =
            pushes(json("[{'id': 'a', 'title': 'A', 'text': 't', 'url': 'https://x/y', 'at': $S}]"), since);
        deliver(config);
        QCOMPARE(m_shown->shown.size(), 1);
        QCOMPARE(m_shown->shown[0].body, QStringLiteral("t"));
        QCOMPARE(m_shown->shown[0].payload, QStringLiteral("https://x/y"));
        restart();
        m_clock->advance(3600000);
        deliver(config);
        QCOMPARE(m_shown->shown.size(), 0);
        QCOMPARE(m_prefs->list(prefkeys::pushSeen).value(), QStringList{QStringLiteral("a")});
    }

    void seenKeepsTheNewestHundred()
    {
        const qint64 since = now() - 10;
        m_prefs->setInteger(prefkeys::pushSince, since);
        QStringList old;
        for (int i = 0; i < 100; ++i)
            old << QStringLiteral("old%1").arg(i);
        m_prefs->setList(prefkeys::pushSeen, old);
        deliver(pushes(json("[{'id': 'old5', 'at': $S}, {'id': 'new', 'at': $S}]"), since));
        QCOMPARE(m_shown->shown.size(), 1);
        const QStringList seen = m_prefs->list(prefkeys::pushSeen).value();
        QCOMPARE(seen.size(), 100);
        QCOMPARE(seen.first(), QStringLiteral("old1"));
        QCOMPARE(seen.last(), QStringLiteral("new"));
    }

    void failedShowIsTriedAgain()
    {
        const qint64 since = now() - 10;
        m_prefs->setInteger(prefkeys::pushSince, since);
        const RemoteConfig config =
            pushes(json("[{'id': 'a', 'title': 'A', 'at': $S}, {'id': 'b', 'title': 'B', 'at': $S}]"), since);
        m_shown->failShowOnce.insert(Push::idFor(QStringLiteral("a")));
        deliver(config);
        QCOMPARE(shownTitles(), names({"B"}));
        QCOMPARE(m_prefs->list(prefkeys::pushSeen).value(), names({"b"}));
        deliver(config);
        QCOMPARE(shownTitles(), (names({"B", "A"})));
        QCOMPARE(m_prefs->list(prefkeys::pushSeen).value(), (names({"b", "a"})));
    }

    void setUpOnceAndAgainAfterAFailure()
    {
        m_shown->failInits = 1;
        QVERIFY(!run(Push::show(5, QStringLiteral("t"), QStringLiteral("b"), std::nullopt)));
        QCOMPARE(m_shown->inits, 1);
        QVERIFY(run(Push::show(5, QStringLiteral("t"), QStringLiteral("b"), std::nullopt)));
        QVERIFY(run(Push::show(6, QStringLiteral("t"), QStringLiteral("b"), std::nullopt)));
        QCOMPARE(m_shown->inits, 2);
        QCOMPARE(m_shown->appName, QStringLiteral("kiv"));
        QCOMPARE(m_shown->appUserModelId, QStringLiteral("App.Kiv.Client"));
        QVERIFY(!m_shown->activatorGuid.isEmpty());
        QCOMPARE(m_shown->shown.size(), 2);
    }

    void reminder_data()
    {
        // ahead is the number of seconds from now until expiry. A reminder is expected only when
        // ahead is above zero and at most three days, and the push switch does not suppress it.
        QTest::addColumn<qint64>("ahead"); // seconds until expiry
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("pushOn");
        QTest::addColumn<QString>("body"); // empty: no reminder
        // Counted in whole days: 2 days and 5 hours, 190800 seconds, is shown as 2 days.
        QTest::newRow("two days and five hours")
            << qint64(2 * 86400 + 5 * 3600) << QString() << true << QStringLiteral("Подписка закончится через 2 дня");
        QTest::newRow("exactly three days")
            << qint64(3 * 86400) << QString() << true << QStringLiteral("Подписка закончится через 3 дня");
        // Under a day, a renewal link gives the today text that invites a click.
        QTest::newRow("five hours, renewable")
            << qint64(5 * 3600) << QStringLiteral("tg://resolve?domain=shop") << true
            << QStringLiteral("Подписка заканчивается сегодня. Нажмите, чтобы продлить");
        QTest::newRow("push messages off")
            << qint64(86400 + 1) << QString() << false << QStringLiteral("Подписка закончится через 1 день");
        QTest::newRow("more than three days") << qint64(3 * 86400 + 1) << QString() << true << QString();
        QTest::newRow("already expired") << qint64(-1) << QString() << true << QString();
        QTest::newRow("expires now") << qint64(0) << QString() << true << QString();
    }
    void reminder()
    {
        QFETCH(qint64, ahead);
        QFETCH(QString, link);
        QFETCH(bool, pushOn);
        QFETCH(QString, body);
        Push::setEnabled(pushOn);
        const std::optional<QString> renewal = link.isEmpty() ? std::nullopt : std::optional<QString>(link);
        // The expiry is in seconds on the fake clock.
        run(Push::expiryReminder(QStringLiteral("Sub"), now() + ahead, renewal));
        if (body.isEmpty()) {
            QVERIFY(m_shown->shown.isEmpty());
            // When no reminder is due, nothing is recorded in pushExpiry either.
            QVERIFY(!m_prefs->contains(prefkeys::pushExpiry));
            return;
        }
        QCOMPARE(m_shown->shown.size(), 1);
        QCOMPARE(m_shown->shown[0].id, 7001u);
        QCOMPARE(m_shown->shown[0].title, QStringLiteral("Sub"));
        QCOMPARE(m_shown->shown[0].body, body);
        QCOMPARE(m_shown->shown[0].payload, link);
        // A click opens the renewal link.
        m_shown->click();
        // With no link, a click opens nothing.
        QCOMPARE(m_urls.opened.size(), link.isEmpty() ? 0 : 1);
    }

    void oneReminderADay()
    {
        run(Push::expiryReminder(QStringLiteral("First"), now() + 3600, std::nullopt));
        run(Push::expiryReminder(QStringLiteral("Second"), now() + 7200, std::nullopt));
        QCOMPARE(shownTitles(), names({"First"}));
        m_clock->advance(86399000);
        run(Push::expiryReminder(QStringLiteral("Second"), now() + 7200, std::nullopt));
        QCOMPARE(shownTitles(), names({"First"}));
        m_clock->advance(1000);
        run(Push::expiryReminder(QStringLiteral("Second"), now() + 7200, std::nullopt));
        QCOMPARE(shownTitles(), (names({"First", "Second"})));
        // A failed reminder is not repeated that day either.
        m_clock->advance(86400000);
        m_shown->failShowOnce.insert(7001);
        run(Push::expiryReminder(QStringLiteral("Third"), now() + 7200, std::nullopt));
        run(Push::expiryReminder(QStringLiteral("Third"), now() + 7200, std::nullopt));
        QCOMPARE(m_shown->shown.size(), 2);
    }

    void versionNotice()
    {
        // One notice per version: the second call for 2.9.0 is ignored whatever its notes. The
        // body stays the fixed update text, with no payload.
        run(Push::updateNotice(QStringLiteral("2.9.0"), QString()));
        run(Push::updateNotice(QStringLiteral("2.9.0"), QStringLiteral("again")));
        QCOMPARE(m_shown->shown.size(), 1);
        QCOMPARE(m_shown->shown[0].id, 7002u);
        QCOMPARE(m_shown->shown[0].title, QStringLiteral("Вышла kiv 2.9.0"));
        QCOMPARE(m_shown->shown[0].body, QStringLiteral("Нажмите, чтобы обновить"));
        QCOMPARE(m_shown->shown[0].payload, QString());
        // A notice that failed is not tried again for its version.
        m_shown->failShowOnce.insert(7002);
        // The failed 2.9.1 notice still records its version, so the repeat is not attempted.
        run(Push::updateNotice(QStringLiteral("2.9.1"), QStringLiteral("Fixes")));
        run(Push::updateNotice(QStringLiteral("2.9.1"), QStringLiteral("Fixes")));
        QCOMPARE(m_shown->shown.size(), 1);
        // Switched off: nothing, and the version is not noted.
        Push::setEnabled(false);
        run(Push::updateNotice(QStringLiteral("3.0.0"), QStringLiteral("Big")));
        QCOMPARE(m_shown->shown.size(), 1);
        // Notices are switched off, so 3.0.0 is not stored and notifiedVersion keeps 2.9.1.
        QCOMPARE(m_prefs->text(prefkeys::notifiedVersion).value(), QStringLiteral("2.9.1"));
    }

    void click_data()
    {
        // Only lower-case https and tg payloads are opened; http, an upper-case scheme and no
        // payload open nothing.
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://shop.example/renew") << true;
        QTest::newRow("tg") << QStringLiteral("tg://resolve?domain=shop") << true;
        QTest::newRow("http") << QStringLiteral("http://x") << false;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://x") << false;
        QTest::newRow("none") << QString() << false;
    }
    void click()
    {
        QFETCH(QString, payload);
        QFETCH(bool, opened);
        const std::optional<QString> p = payload.isEmpty() ? std::nullopt : std::optional<QString>(payload);
        QVERIFY(run(Push::show(9, QStringLiteral("t"), QStringLiteral("b"), p)));
        m_shown->click();
        QCOMPARE(m_urls.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(m_urls.opened[0], QUrl(payload));
    }

    void stableIds()
    {
        // The same number in every process: the FNV-1a hash, cut to 31 bits.
        QCOMPARE(Push::idFor(QStringLiteral("abc")), 440920331u);
        QCOMPARE(Push::idFor(QStringLiteral("promo-ё")), Push::idFor(QStringLiteral("promo-ё")));
        QVERIFY(Push::idFor(QStringLiteral("x")) < 0x80000000u);
        QVERIFY(Push::idFor(QStringLiteral("a")) != Push::idFor(QStringLiteral("b")));
    }
};

QTEST_MAIN(TestPush)
#include "tst_push.moc"
