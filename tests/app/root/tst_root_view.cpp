// The root: entry arguments, the controller's events, the two questions,
// theme rebuilds and leaving.
#include "app_entry.h"
#include "app_lifecycle.h"
#include "core/service_settings.h"
#include "core/storage/protected_store.h"
#include "storage/storage.h"
#include "core/theme/fonts.h"
#include "core/theme/motion.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/notification_host.h"
#include "features/subscription/data/subscription_exception.h"
#include "root_view.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

// Registers std::optional<QString> with the meta-type system, so a QTest data column can hold it
// and QFETCH can read it back, including the empty optional that means "no link".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Registered as the QDesktopServices handler for a URL scheme, so links the app opens are recorded
// instead of being passed to the system. The slot name "open" must match the string given to
// setUrlHandler.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in the order it arrived.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// A task that completes without doing anything. The updateDialog hook returns it, so the hook only
// counts how often the root asks for the update dialog.
QCoro::Task<> nothing()
{
    co_return;
}

// Returned by the manualImport hook: it reports no imported text (nullopt), so each call is only
// counted.
QCoro::Task<std::optional<QString>> noResult()
{
    co_return std::nullopt;
}

// Stores the consent answer in a shared optional that the test can poll after starting this task
// with fireAndForget. The shared_ptr keeps the slot alive as long as either the coroutine or the
// test holds it, and the optional stays empty until the question is answered.
QCoro::Task<> askInto(RootState *root, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await root->askConsent();
}

// A key that comes only when released: a write waiting on the keychain.
class KeyGate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Emitted once by release(), which wakes every key() call that is waiting.
    void opened();
};

// A key source whose key() waits until release() is called. This keeps a ProtectedStore write in
// flight for as long as a test needs. After the release it always returns 32 bytes of 'k'.
class HeldKeySource : public KeySource
{
public:
    // Checked by key() so that calls made after the release do not wait for a signal that has
    // already fired.
    bool released = false;
    KeyGate gate;
    void release()
    {
        // The flag is set before the signal is emitted, so any key() call started while waiters
        // resume sees it and does not wait again.
        released = true;
        Q_EMIT gate.opened();
    }
    QCoro::Task<QByteArray> key() override
    {
        if (!released)
            co_await qCoro(&gate, &KeyGate::opened);
        co_return QByteArray(32, 'k');
    }
};

// Builds a KivApp over a ScreenFixture and records, through the KivAppOptions hooks, the exit
// codes requested and how many update dialogs and manual imports the root asked for.
struct Root
{
    ScreenFixture fx;
    std::unique_ptr<KivApp> kiv;
    QList<int> exits;
    // Counts calls to the updateDialog hook, so tests can check that an offer is shown once,
    // later, or not at all.
    int updateDialogs = 0;
    int manualImports = 0;

    // Saves the given subscriptions through Storage before the app is built, so the controller
    // finds them when it starts. Without deferStart, it then waits up to 500 × 10 ms = 5 s of real
    // time for the controller to report ready.
    KivApp &make(const QList<Subscription> &subs = {}, bool deferStart = false)
    {
        Storage storage;
        if (!subs.isEmpty())
            run(storage.saveSubscriptions(subs));
        KivAppOptions o;
        o.clock = fx.clock;
        o.exit = [this](int code) { exits << code; };
        // Fixes the system theme to dark, so theme checks do not depend on the machine running the
        // tests.
        o.systemPrefersDark = [] { return true; };
        o.updateDialog = [this](QWidget *, AppController *, RemoteRelease) {
            ++updateDialogs;
            return nothing();
        };
        o.manualImport = [this](QWidget *, AppController *) {
            ++manualImports;
            return noResult();
        };
        o.deferStart = deferStart;
        kiv = std::make_unique<KivApp>(&fx.app(), false, o);
        kiv->resize(1120, 720);
        kiv->show();
        // The loop stops early once ready is set. With deferStart it does not run at all, so the
        // test can check the state before start().
        for (int i = 0; i < 500 && !deferStart && !fx.app().ready; ++i)
            QTest::qWait(10);
        settle();
        return *kiv;
    }
    // Runs five passes of the event loop, enough for queued calls that trigger further queued
    // calls. No time passes, so anything waiting on the fixture clock still needs clock->advance.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QList<AppDialog *> dialogs() const { return kiv->findChildren<AppDialog *>(); }
    // Finished dialogs stay children of the window, so dialogs() still counts them. Here only the
    // first unfinished dialog is returned, or nullptr when none is open.
    AppDialog *openDialog() const
    {
        for (AppDialog *d : dialogs())
            if (!d->isFinished())
                return d;
        return nullptr;
    }
    // Matches the visible button text exactly and returns nullptr when no button has that label.
    static QAbstractButton *button(AppDialog *d, const QString &label)
    {
        for (QAbstractButton *b : d->buttons())
            if (b->text() == label)
                return b;
        return nullptr;
    }
    // kiv is reset before any member is destroyed. Members are destroyed in reverse order, so
    // exits would otherwise be gone while the app's teardown could still call the exit hook that
    // appends to it.
    ~Root() { kiv.reset(); }
};

} // namespace

class TestRootView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Fonts are registered so saved screenshots render alike everywhere. Instant animations let
    // dialogs open and close within a settle() call.
    void initTestCase()
    {
        registerAppFonts();
        setAnimationsInstant(true);
    }

    // Only the first argument is taken, and only when it starts with the lower-case "kiv:" prefix.
    // An upper-case scheme, another URL, or a flag in front all give no link.
    void pendingLinkFromTheFirstArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<std::optional<QString>>("link");
        QTest::newRow("none at all") << QStringList{} << std::optional<QString>();
        QTest::newRow("control link") << QStringList{QStringLiteral("kiv://connect")}
                                      << std::optional<QString>(QStringLiteral("kiv://connect"));
        QTest::newRow("bare scheme") << QStringList{QStringLiteral("kiv:")}
                                     << std::optional<QString>(QStringLiteral("kiv:"));
        QTest::newRow("upper case is ignored") << QStringList{QStringLiteral("KIV:x")} << std::optional<QString>();
        QTest::newRow("another address") << QStringList{QStringLiteral("https://sub.example.com/s")}
                                         << std::optional<QString>();
        QTest::newRow("only the first counts")
            << QStringList{QStringLiteral("--flag"), QStringLiteral("kiv://connect")} << std::optional<QString>();
        QTest::newRow("later arguments are ignored")
            << QStringList{QStringLiteral("kiv://toggle"), QStringLiteral("kiv://connect")}
            << std::optional<QString>(QStringLiteral("kiv://toggle"));
    }

    void pendingLinkFromTheFirstArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(std::optional<QString>, link);
        QCOMPARE(linkFromArguments(args), link);
    }

    // Once the controller is ready with subscriptions loaded, the root shows a dashboard and is
    // the navigator's home page.
    void homeScreenOnceReady()
    {
        Root r;
        KivApp &app = r.make({ScreenFixture::several()});
        QVERIFY(app.root()->dashboard());
        QCOMPARE(app.navigator()->home(), app.root());
        saveScreens(&app, QSize(1120, 720), QStringLiteral("root-home"));
    }

    // The runner's window paints before the controller starts.
    void deferredStartWaitsUntilAsked()
    {
        Root r;
        KivApp &app = r.make({ScreenFixture::several()}, true);
        QVERIFY(!r.fx.app().ready);
        QVERIFY(!app.root()->dashboard());
        // start() is called twice to check that a second call does not break the start.
        app.start();
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(r.fx.app().ready, 5000);
        r.settle();
        QVERIFY(app.root()->dashboard());
        QVERIFY(!r.fx.app().subscriptions.isEmpty());
    }

    // Two events for the same subscription arrive before the first dialog closes. Only one dialog
    // may exist, and dialogs() also counts finished ones.
    void twoAlreadyAddedEventsOpenOneDialog()
    {
        Root r;
        r.make({ScreenFixture::several()});
        const Subscription sub = r.fx.app().subscriptions.first();
        Q_EMIT r.fx.app().alreadyAdded(sub);
        Q_EMIT r.fx.app().alreadyAdded(sub);
        r.settle();
        QCOMPARE(r.dialogs().size(), 1);
        AppDialog *d = r.openDialog();
        QVERIFY(d);
        saveScreens(r.kiv.get(), QSize(1120, 720), QStringLiteral("root-already-added"));
        // Closed, the next event asks again.
        QTest::mouseClick(Root::button(d, QStringLiteral("Не нужно")), Qt::LeftButton);
        r.settle();
        Q_EMIT r.fx.app().alreadyAdded(sub);
        r.settle();
        QVERIFY(r.openDialog());
    }

    // The offer arrives while no navigator is current. After 100 + 1000 ms of fixture time it is
    // still waiting, and once the navigator returns within that window the update dialog opens.
    void updateOfferBeforeTheNavigatorGoesAhead()
    {
        Root r;
        r.make();
        Navigator *nav = r.kiv->navigator();
        // The current navigator is a static setting, so clearing it affects the whole app until it
        // is set again.
        Navigator::setCurrent(nullptr);
        Q_EMIT r.fx.app().releaseOffered(RemoteRelease{});
        r.fx.clock->advance(100);
        r.settle();
        r.fx.clock->advance(1000);
        r.settle();
        QCOMPARE(r.updateDialogs, 0);
        Navigator::setCurrent(nav);
        r.fx.clock->advance(100);
        r.settle();
        QTRY_COMPARE(r.updateDialogs, 1);
    }

    // Here the navigator stays away for 35 × 100 ms = 3500 ms of fixture time. After that the
    // offer is dropped, and restoring the navigator brings no dialog.
    void updateOfferWithoutNavigatorIsSkipped()
    {
        Root r;
        r.make();
        Navigator *nav = r.kiv->navigator();
        Navigator::setCurrent(nullptr);
        Q_EMIT r.fx.app().releaseOffered(RemoteRelease{});
        for (int i = 0; i < 35; ++i) {
            r.fx.clock->advance(100);
            r.settle();
        }
        Navigator::setCurrent(nav);
        r.fx.clock->advance(100);
        r.settle();
        QCOMPARE(r.updateDialogs, 0);
    }

    // A paste request is acted on only if a navigator is current when it arrives. It is not
    // queued, since 3000 ms after the navigator returns the count is still 1.
    void pasteOpensManualImportOnlyWithANavigator()
    {
        Root r;
        r.make();
        Navigator *nav = r.kiv->navigator();
        Q_EMIT r.fx.app().pasteRequested();
        r.settle();
        QCOMPARE(r.manualImports, 1);
        Navigator::setCurrent(nullptr);
        Q_EMIT r.fx.app().pasteRequested();
        Navigator::setCurrent(nav);
        r.fx.clock->advance(3000);
        r.settle();
        QCOMPARE(r.manualImports, 1);
    }

    // The statistics question cannot be dismissed. Refusing it both marks the notice as shown and
    // turns statistics off, in memory and in storage.
    void statisticsRefusalIsStoredAndNotAskedAgain()
    {
        Root r;
        r.make();
        fireAndForget(r.kiv->root()->askStats(), "test");
        r.settle();
        AppDialog *d = r.openDialog();
        QVERIFY(d);
        QVERIFY(!d->isDismissible());
        saveScreens(r.kiv.get(), QSize(1120, 720), QStringLiteral("root-stats-question"));
        QTest::mouseClick(Root::button(d, QStringLiteral("Не отправлять")), Qt::LeftButton);
        QTRY_VERIFY(r.fx.app().settings.statsNoticeShown);
        QVERIFY(!r.fx.app().settings.statsEnabled);
        const AppSettings stored = run(Storage().loadSettings());
        QVERIFY(stored.statsNoticeShown);
        QVERIFY(!stored.statsEnabled);

        // A later start with consent given does not ask again.
        run(r.fx.app().saveSettings([](AppSettings &s) { s.dataNoticeAccepted = true; }));
        // A second controller is built over the same stored settings: the notice is shown and
        // consent to data use is given, so init must not call askStats.
        AppController::Options o;
        o.clock = r.fx.clock;
        o.backend = r.fx.engine;
        AppController again(o);
        int asked = 0;
        again.askStats = [&asked] { ++asked; };
        run(again.init());
        QCOMPARE(asked, 0);
        again.dispose();
    }

    // A question raised while the window is hidden to the tray waits for the
    // window: nothing is skipped, and no answer is taken for the unasked one.
    void questionsWaitForTheHiddenWindow_data()
    {
        QTest::addColumn<QString>("question");
        QTest::newRow("consent") << QStringLiteral("consent");
        QTest::newRow("statistics") << QStringLiteral("statistics");
        QTest::newRow("update offer") << QStringLiteral("update");
    }
    // The window is hidden for 60 × 100 ms = 6000 ms of fixture time. During that time no dialog
    // opens and no answer or setting is recorded.
    void questionsWaitForTheHiddenWindow()
    {
        QFETCH(QString, question);
        Root r;
        r.make();
        AppController &app = r.fx.app();
        r.kiv->hide();
        r.settle();
        auto answer = std::make_shared<std::optional<bool>>();
        if (question == QLatin1String("consent")) {
            fireAndForget(askInto(r.kiv->root(), answer), "test");
        } else if (question == QLatin1String("statistics")) {
            QVERIFY(app.askStats);
            app.askStats();
        } else {
            RemoteRelease release;
            release.version = QStringLiteral("9.0.0");
            Q_EMIT app.releaseOffered(release);
        }
        for (int i = 0; i < 60; ++i) {
            r.fx.clock->advance(100);
            r.settle();
        }
        QVERIFY(!r.openDialog());
        QVERIFY(!answer->has_value());
        QCOMPARE(r.updateDialogs, 0);
        // For the statistics question, the notice must not be marked as shown while the window is
        // hidden.
        QVERIFY(!app.settings.statsNoticeShown || question != QLatin1String("statistics"));

        r.kiv->show();
        if (question == QLatin1String("update")) {
            QTRY_COMPARE(r.updateDialogs, 1);
            return;
        }
        QTRY_VERIFY(r.openDialog());
        AppDialog *d = r.openDialog();
        // The consent dialog and the statistics dialog label their accepting button differently.
        const QString yes =
            question == QLatin1String("consent") ? QStringLiteral("Согласен") : QStringLiteral("Хорошо");
        QVERIFY(Root::button(d, yes));
        QTest::mouseClick(Root::button(d, yes), Qt::LeftButton);
        if (question == QLatin1String("consent")) {
            QTRY_VERIFY(answer->has_value());
            QCOMPARE(**answer, true);
        } else {
            QTRY_VERIFY(app.settings.statsNoticeShown);
            QVERIFY(app.settings.statsEnabled);
        }
    }

    // With a service site set, the policy button opens that site's /privacy.html page through the
    // URL handler. The consent dialog stays open and unanswered until "Согласен" is clicked.
    void policyKeepsTheConsentDialogOpen()
    {
        const ServiceSettings before = ServiceSettings::current();
        ServiceSettings s;
        s.serviceSite = QStringLiteral("https://service.example.com");
        ServiceSettings::setCurrent(s);
        UrlRecorder recorder;
        // QDesktopServices calls the recorder's "open" slot for https links instead of opening a
        // browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        {
            Root r;
            r.make();
            auto answer = std::make_shared<std::optional<bool>>();
            fireAndForget(askInto(r.kiv->root(), answer), "test");
            r.settle();
            AppDialog *d = r.openDialog();
            QVERIFY(d);
            QVERIFY(!d->isDismissible());
            saveScreens(r.kiv.get(), QSize(1120, 720), QStringLiteral("root-consent"));
            QTest::mouseClick(Root::button(d, QStringLiteral("Политика")), Qt::LeftButton);
            r.settle();
            QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://service.example.com/privacy.html"))});
            QVERIFY(!d->isFinished());
            QVERIFY(!answer->has_value());
            QTest::mouseClick(Root::button(d, QStringLiteral("Согласен")), Qt::LeftButton);
            QTRY_VERIFY(answer->has_value());
            QCOMPARE(**answer, true);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        ServiceSettings::setCurrent(before);
    }

    // With empty service settings the policy button opens nothing on either scheme. Cancelling
    // then answers the question with false.
    void policyWithoutAServiceSiteDoesNothing()
    {
        const ServiceSettings before = ServiceSettings::current();
        ServiceSettings::setCurrent(ServiceSettings{});
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        {
            Root r;
            r.make();
            auto answer = std::make_shared<std::optional<bool>>();
            fireAndForget(askInto(r.kiv->root(), answer), "test");
            r.settle();
            AppDialog *d = r.openDialog();
            QVERIFY(d);
            QTest::mouseClick(Root::button(d, QStringLiteral("Политика")), Qt::LeftButton);
            r.settle();
            QVERIFY(recorder.opened.isEmpty());
            QTest::mouseClick(Root::button(d, QStringLiteral("Отмена")), Qt::LeftButton);
            QTRY_VERIFY(answer->has_value());
            QCOMPARE(**answer, false);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        ServiceSettings::setCurrent(before);
    }

    // Counts theme rebuilds by the app's themeBuilds(). A language change, a VPN status and a bare
    // changed() signal add none. A theme setting change adds one, and so does every change of the
    // primary subscription's palette.
    void onlyTheThemeSettingAndTheColoursRebuild()
    {
        Root r;
        KivApp &app = r.make({ScreenFixture::several()});
        AppController &c = r.fx.app();
        const int start = app.themeBuilds();
        // Other changes leave the theme alone.
        run(c.saveSettings([](AppSettings &s) { s.language = QStringLiteral("en"); }));
        r.fx.publish(VpnStatus::connecting(QStringLiteral("x")));
        Q_EMIT c.changed();
        r.settle();
        QCOMPARE(app.themeBuilds(), start);
        run(c.saveSettings([](AppSettings &s) { s.theme = ThemeSetting::light; }));
        r.settle();
        QCOMPARE(app.themeBuilds(), start + 1);
        QVERIFY(!isDark(app.navigator()));
        // The primary subscription hands out colours.
        c.subscriptions.prepend(ScreenFixture::providerPalette());
        Q_EMIT c.changed();
        r.settle();
        QCOMPARE(app.themeBuilds(), start + 2);
        QCOMPARE(AppColors::of(app.navigator()).accent, QColor(0xFF, 0x7A, 0x1A));
        // The same palette again does not rebuild the theme.
        Q_EMIT c.changed();
        r.settle();
        QCOMPARE(app.themeBuilds(), start + 2);
        c.subscriptions.removeFirst();
        Q_EMIT c.changed();
        r.settle();
        QCOMPARE(app.themeBuilds(), start + 3);
        // After the palette's subscription is removed, no provider palette remains.
        QVERIFY(!AppColors::providerPalette().has_value());
    }

    // Exit is asked for twice. The engine is stopped once and the exit hook gets exactly one zero,
    // which does not repeat after more events.
    void exitStopsTheEngineOnceAndLeavesWithZero()
    {
        Root r;
        r.make({ScreenFixture::several()});
        r.kiv->requestExit();
        r.kiv->requestExit();
        QTRY_COMPARE(r.exits, QList<int>{0});
        QCOMPARE(r.fx.engine->stops, 1);
        r.settle();
        QCOMPARE(r.exits, QList<int>{0});
    }

    // A restore far past the cap is refused at once; one at the cap is taken,
    // its thousand downloads run, and Exit is still acted on meanwhile.
    void exitDuringALargeRestore()
    {
        TestHttpServer http;
        QVERIFY(http.start());
        QByteArray body;
        for (int i = 0; i < 5; ++i)
            body += "trojan://secret@127.0.0.1:9/?security=none#Server%20" + QByteArray::number(i) + "\n";
        http.setHandler([body](const kiv::test::TestRequest &) { return kiv::test::TestReply{200, {}, body}; });
        Root r;
        r.make();
        AppController &c = r.fx.app();
        const auto backupOf = [&http](int records) {
            Json subs = Json::array();
            for (int i = 0; i < records; ++i)
                subs.push_back(Subscription(QString::number(1000 + i), QStringLiteral("S"),
                                            http.url(QStringLiteral("/s/%1").arg(i)))
                                   .toJson());
            Json backup = Json::object();
            backup["v"] = 1;
            backup["subs"] = std::move(subs);
            return backup;
        };

        // The oversized backup is refused before any subscription is added or any request is sent.
        auto refused = kiv::test::waitTask(c.importBackup(backupOf(12'000)));
        QVERIFY(refused.errorAs<SubscriptionException>());
        QVERIFY(c.subscriptions.isEmpty());
        QVERIFY(http.requests().isEmpty());

        QCOMPARE(run(c.importBackup(backupOf(AppController::kMaxRestoredRecords))), AppController::kMaxRestoredRecords);
        // Waits for at least 50 downloads, so the exit request arrives while the restore is still
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(http.requests().size() >= 50, 120'000);
        r.kiv->requestExit();
        QElapsedTimer watchdog;
        watchdog.start();
        // Advances the fixture clock by 50 ms per pass while real time passes in 5 ms steps, so
        // both timers and network replies move on. The watchdog stops the loop after 120 s.
        while (r.exits.isEmpty() && watchdog.elapsed() < 120'000) {
            r.fx.clock->advance(50);
            QTest::qWait(5);
        }
        QCOMPARE(r.exits, QList<int>{0});
        // What was written is a whole list.
        QCOMPARE(run(Storage().loadSubscriptions()).size(), AppController::kMaxRestoredRecords);
    }

    void exitWaitsForAWriteUnderWay_data()
    {
        QTest::addColumn<bool>("release");
        // Through the program-wide request, as the update's installer leaves.
        QTest::addColumn<bool>("asked");
        QTest::newRow("the write ends") << true << false;
        QTest::newRow("the write hangs: leave after 5 s") << false << false;
        QTest::newRow("asked after an install, the write ends") << true << true;
        QTest::newRow("asked after an install, the write hangs") << false << true;
    }

    void exitWaitsForAWriteUnderWay()
    {
        QFETCH(bool, release);
        QFETCH(bool, asked);
        Root r;
        r.make();
        // The write waits on this key source until released, so the exit path sees a write in
        // flight.
        auto keys = std::make_shared<HeldKeySource>();
        ProtectedStore slow(r.fx.dir.filePath(QStringLiteral("slow")), keys);
        fireAndForget(slow.write(QStringLiteral("subscriptions"), QStringLiteral("[]")), "test write");
        // writesInFlight is a count shared by all ProtectedStore instances, so the exit code can
        // see this store's write too.
        QCOMPARE(ProtectedStore::writesInFlight(), 1);
        if (asked)
            AppLifecycle::instance()->requestExit();
        else
            r.kiv->requestExit();
        r.settle();
        // 20 × 50 ms = 1000 ms pass with the write still held, and no exit may be requested during
        // that time.
        for (int i = 0; i < 20; ++i) {
            r.fx.clock->advance(50);
            r.settle();
        }
        QVERIFY(r.exits.isEmpty());
        if (release) {
            keys->release();
            QTRY_COMPARE(ProtectedStore::writesInFlight(), 0);
            r.settle();
            r.fx.clock->advance(60);
            QTRY_COMPARE(r.exits, QList<int>{0});
            QVERIFY(QFile::exists(slow.fileOf(QStringLiteral("subscriptions"))));
        } else {
            // 78 × 50 ms = 3900 ms more brings the total to 4900 ms, still under the 5 s in the
            // row name. The next 4 × 60 ms passes it, and the exit goes ahead without the write.
            for (int i = 0; i < 78; ++i) {
                r.fx.clock->advance(50);
                r.settle();
            }
            QVERIFY(r.exits.isEmpty());
            for (int i = 0; i < 4; ++i) {
                r.fx.clock->advance(60);
                r.settle();
            }
            QTRY_COMPARE(r.exits, QList<int>{0});
            // The key is released after the exit, so the held write ends before the test returns.
            keys->release();
            QTRY_COMPARE(ProtectedStore::writesInFlight(), 0);
        }
    }
};

QTEST_MAIN(TestRootView)
#include "tst_root_view.moc"
