// The settings screen: where its rows lead, the order of saves and their side
// effects, the masked password, the log viewer and the pictures.
#include "settings_harness.h"

#include "core/i18n/l.h"
#include "core/service_settings.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/text_block.h"
#include "core/widgets/toggle_switch.h"
#include "features/settings/presentation/logs_screen.h"
#include "screen_picture.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace kiv;
using namespace kiv::test;

namespace {

// Names of the route stubs that ran, in call order. cleanup empties it after every test row, and
// rowsLeadToOtherScreens compares it with a one-entry list, so a route invoked twice or a wrong
// route shows up as a mismatch.
QStringList g_routes;

QCoro::Task<> recordProfile(QWidget *, AppController *)
{
    g_routes << QStringLiteral("profile");
    co_return;
}
QCoro::Task<> recordSend(QWidget *, AppController *)
{
    g_routes << QStringLiteral("send");
    co_return;
}
QCoro::Task<> recordReceive(QWidget *, AppController *)
{
    g_routes << QStringLiteral("receive");
    co_return;
}

// Sets the flag only once the awaited openSettings task has finished. The test can then see the
// task still pending while the screen is up and finished after it closes. The flag is held through
// a shared_ptr, so the coroutine frame keeps its own reference and the bool outlives whichever of
// the test and the coroutine ends first.
QCoro::Task<> openAndMark(QWidget *place, AppController *app, std::shared_ptr<bool> done)
{
    co_await kiv::openSettings(place, app);
    *done = true;
}

// Every message text that reached the installed handler, debug output included once the filter
// rules enable it. It is cleared before use and read only after the previous handler is back.
QStringList g_messages;
// Message handler that drops the type and context and keeps only the text, which is all the
// password check searches.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

// Text of the notification currently shown, or an empty QString when there is none. Tests that
// expect no notice compare against an empty string.
QString noticeText(SettingsHarness &h)
{
    const auto notice = h.app().notifications.current();
    return notice ? notice->message() : QString();
}

// Reads a flag from the process-wide PreferenceStore, where the push and statistics switches land,
// rather than from the saved settings that h.stored reads. The result is compared with an engaged
// optional, so an empty optional fails either comparison.
std::optional<bool> storedFlag(const QString &key)
{
    return PreferenceStore::shared()->flag(key);
}

} // namespace

// Receives what the system's URL handler would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL string handed to open, in the order received.
    QStringList opened;
public Q_SLOTS:
    // Registered below through QDesktopServices::setUrlHandler by the method name "open", which is
    // why it has to be a slot that Qt can invoke by name.
    void open(const QUrl &url) { opened << url.toString(); }
};

class TestSettingsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function and after each of its data rows. It restores the globals that
    // tests override: the route table, the service settings, the UI language and the recorded
    // routes. Without it, stub routes or configured addresses would leak into later rows.
    void cleanup()
    {
        SettingsScreen::routes() = SettingsRoutes::standard();
        ServiceSettings::setCurrent(ServiceSettings());
        // The row labels used throughout are Russian, so h.row finds them only while the UI
        // language is Russian.
        L::setLanguage(QStringLiteral("ru"));
        g_routes.clear();
    }

    // An empty from starts on the settings screen itself. The log viewer row starts on the
    // diagnostics page instead, one level deeper. escape picks how the page is left: the Escape
    // key or the frame's back action, so both ways out are covered across the rows.
    void rowsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("escape");
        const QString s;
        QTest::newRow("connection") << s << "Подключение"
                                    << "Подключение" << false;
        QTest::newRow("routing") << s << "Маршрутизация"
                                 << "Маршрутизация" << true;
        QTest::newRow("transport") << s << "Параметры транспорта"
                                   << "Параметры транспорта" << false;
        QTest::newRow("dns") << s << "DNS"
                             << "DNS" << true;
        QTest::newRow("ping") << s << "Проверка серверов"
                              << "Проверка серверов" << false;
        QTest::newRow("updates") << s << "Обновление подписок"
                                 << "Обновление подписок" << false;
        QTest::newRow("proxy") << s << "Локальный прокси"
                               << "Локальный прокси" << false;
        QTest::newRow("diagnostics") << s << "Диагностика"
                                     << "Диагностика" << true;
        QTest::newRow("log viewer") << "Диагностика"
                                    << "Журнал"
                                    << "Журнал" << false;
    }
    // Taps a chevron row, expects exactly one page to be pushed with the given frame title, leaves
    // it, and expects the very same start widget back on top.
    void rowsOpenTheirPages()
    {
        QFETCH(QString, from);
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(bool, escape);
        SettingsHarness h;
        // openFromSettings returns the page opened from that settings row, so the depth below
        // already counts it.
        QWidget *start = from.isEmpty() ? h.openSettings() : h.openFromSettings(from);
        QVERIFY(start);
        // The depth is read rather than assumed, because the log viewer row starts one page deeper
        // than the others.
        const int depth = h.nav()->depth();
        SettingRow *target = h.row(start, row);
        QVERIFY(target);
        // Only rows marked with a chevron are expected to lead to a page.
        QVERIFY(target->spec().chevron);
        h.tap(target);
        // QTRY because the push may finish only after the event loop has run.
        QTRY_COMPARE(h.nav()->depth(), depth + 1);
        QWidget *page = h.nav()->topPage();
        QVERIFY(h.nav()->frameOf(page));
        QCOMPARE(h.nav()->frameOf(page)->title(), title);
        // Escape is sent to the page widget itself. The other exit presses the frame's action
        // named pageBack.
        if (escape)
            QTest::keyClick(page, Qt::Key_Escape);
        else
            QTest::mouseClick(h.nav()->frameOf(page)->findChild<IconAction *>(QStringLiteral("pageBack")),
                              Qt::LeftButton);
        QTRY_COMPARE(h.nav()->depth(), depth);
        // Comparing pointers shows that the start page was uncovered, not rebuilt.
        QCOMPARE(h.nav()->topPage(), start);
    }

    // While connected the engine publishes the traffic every second and the
    // controller announces a change each time. A press and release that
    // straddle one still click, a focused switch keeps its focus, and nothing
    // shown is rebuilt: the settings screen and a page over it alike.
    void statusTicksKeepClicksAndFocus_data()
    {
        // An empty page means the row sits on the settings screen itself. isSwitch makes the press
        // go to the toggle inside a SwitchRow instead of to the row.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("isSwitch");
        QTest::newRow("settings row") << QString() << QStringLiteral("Подключение") << false;
        QTest::newRow("settings switch") << QString() << QStringLiteral("Уведомления от kiv") << true;
        QTest::newRow("page switch") << QStringLiteral("Проверка серверов") << QStringLiteral("Сортировать по пингу")
                                     << true;
        QTest::newRow("page row") << QStringLiteral("Проверка серверов") << QStringLiteral("Метод пинга") << false;
    }
    void statusTicksKeepClicksAndFocus()
    {
        QFETCH(QString, page);
        QFETCH(QString, row);
        QFETCH(bool, isSwitch);
        SettingsHarness h;
        QVERIFY(h.connect());
        SettingsScreen *screen = h.openSettings();
        QVERIFY(screen);
        // shown is where the pressed row lives. The settings screen's build count is tracked as
        // well, because the ticks reach it even while a page covers it.
        _Page *shown = screen;
        if (!page.isEmpty()) {
            shown = qobject_cast<_Page *>(h.openFromSettings(page));
            QVERIFY(shown);
        }
        // Lets pending work settle so that the build counts start from a quiet state.
        h.finish(shown);
        const int screenBuilds = screen->builds();
        const int builds = shown->builds();
        // Grows by 4096 per tick, so every published status differs from the previous one. After
        // three ticks the counters passed are 12288 and 36864.
        qint64 traffic = 0;
        const auto tick = [&] {
            traffic += 4096;
            h.fx.publish(VpnStatus::connected(QStringLiteral("Amsterdam"), h.fx.clock->nowMs(), traffic, traffic * 3,
                                              4096, 12288));
            settle();
        };

        // QPointer turns null if the row is deleted, which is how a rebuild caused by a tick is
        // detected.
        QPointer<SettingRow> target = h.row(shown, row);
        QVERIFY(target);
        QPointer<QWidget> press = isSwitch ? static_cast<QWidget *>(static_cast<SwitchRow *>(target.data())->toggle())
                                           : static_cast<QWidget *>(target.data());
        // Focus is set first so that the check after the ticks can show it was not lost to a
        // rebuilt widget.
        press->setFocus(Qt::TabFocusReason);
        QVERIFY(press->hasFocus());
        for (int i = 0; i < 3; ++i)
            tick();
        QVERIFY2(target, "the ticks replaced the row");
        QCOMPARE(QApplication::focusWidget(), press.data());

        const bool before = h.app().settings.pushEnabled;
        const bool sortBefore = h.app().settings.sortByPing;
        const int depth = h.nav()->depth();
        // A point inside the widget: for a 300×48 widget it is (100, 24).
        const QPoint at(press->width() / 3, press->height() / 2);
        QTest::mousePress(press, Qt::LeftButton, {}, at);
        // A tick lands between press and release, the case where a rebuild would swallow the
        // click.
        tick();
        QVERIFY2(press, "a tick between press and release replaced the row");
        QTest::mouseRelease(press, Qt::LeftButton, {}, at);
        // Expected outcome per kind: a switch flips its setting, a settings row pushes one page,
        // and a page row opens the option sheet, which is dismissed so that nothing stays open.
        if (isSwitch) {
            if (row == QStringLiteral("Уведомления от kiv"))
                QTRY_COMPARE(h.app().settings.pushEnabled, !before);
            else
                QTRY_COMPARE(h.app().settings.sortByPing, !sortBefore);
        } else if (page.isEmpty()) {
            QTRY_COMPARE(h.nav()->depth(), depth + 1);
        } else {
            QVERIFY(h.sheet(QStringLiteral("pickOption")));
            QVERIFY(h.answer(QStringLiteral("dismiss")));
        }
        h.finish(shown);
        // The ticks replaced nothing: only the switch's own change did.
        QCOMPARE(screen->builds() - screenBuilds, isSwitch ? 1 : 0);
        QCOMPARE(shown->builds() - builds, isSwitch ? 1 : 0);
    }

    // The openSettings task stays suspended while the screen is shown and finishes only when the
    // screen is closed; depth 0 afterwards shows nothing else was left on the stack.
    void openSettingsEndsWhenClosed()
    {
        SettingsHarness h;
        auto done = std::make_shared<bool>(false);
        // Starts the task without awaiting it, so the test can inspect the screen while the task
        // is still pending.
        fireAndForget(openAndMark(h.nav(), &h.app(), done), "test");
        SettingsScreen *screen = h.waitForPage<SettingsScreen>();
        QVERIFY(screen);
        QCOMPARE(h.nav()->frameOf(screen)->title(), QStringLiteral("Настройки"));
        // Still false while the screen is up: the task has not finished yet.
        QVERIFY(!*done);
        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY(*done);
        QCOMPARE(h.nav()->depth(), 0);
    }

    // Each row is paired with the name its stub route records.
    void rowsLeadToOtherScreens_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("route");
        QTest::newRow("subscription") << "Подписка"
                                      << "profile";
        QTest::newRow("move away") << "Перенести на другое устройство"
                                   << "send";
        QTest::newRow("move here") << "Перенести с другого устройства"
                                   << "receive";
    }
    void rowsLeadToOtherScreens()
    {
        QFETCH(QString, row);
        QFETCH(QString, route);
        // Stubs replace the real routes before the screen opens, in the order profile, send,
        // receive; cleanup restores the standard table.
        SettingsScreen::routes() = SettingsRoutes{&recordProfile, &recordSend, &recordReceive};
        // Without a subscription the profile row still leads to the profile.
        SettingsHarness h("{}", {ScreenFixture::manual()});
        SettingsScreen *screen = h.openSettings();
        SettingRow *target = h.row(screen, row);
        QVERIFY(target);
        QVERIFY(target->spec().icon);
        QVERIFY(target->spec().chevron);
        h.tap(target);
        // Exactly one route ran, and it was the expected one.
        QTRY_COMPARE(g_routes, QStringList{route});
    }

    // Unconfigured rows rely on cleanup having reset the service settings. There, tapping opens
    // nothing, which the empty url encodes.
    void webRowsOpenTheirAddresses_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("url");
        QTest::newRow("community") << "Сообщество kiv" << true << "tg://resolve?domain=kiv_news";
        QTest::newRow("privacy") << "Политика конфиденциальности" << true
                                 << "https://kiv.example.com:8443/privacy.html";
        QTest::newRow("terms") << "Условия использования" << true << "https://kiv.example.com:8443/terms.html";
        QTest::newRow("community unset") << "Сообщество kiv" << false << "";
        QTest::newRow("privacy unset") << "Политика конфиденциальности" << false << "";
        QTest::newRow("terms unset") << "Условия использования" << false << "";
    }
    void webRowsOpenTheirAddresses()
    {
        QFETCH(QString, row);
        QFETCH(bool, configured);
        QFETCH(QString, url);
        // Only the configured rows give the screen a site and a community channel; the page
        // addresses are expected on that site, e.g. privacy.html under the configured host and
        // port.
        if (configured) {
            ServiceSettings service;
            service.serviceSite = QStringLiteral("https://kiv.example.com:8443");
            service.communityChannel = QStringLiteral("tg://resolve?domain=kiv_news");
            ServiceSettings::setCurrent(service);
        }
        UrlRecorder recorder;
        // Routes https, http and tg to the recorder, so no real handler is launched.
        for (const char *scheme : {"https", "http", "tg"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        SettingsHarness h;
        SettingsScreen *screen = h.openSettings();
        h.tap(h.row(screen, row));
        settle();
        // Handlers are removed before any comparison: a failing QCOMPARE returns from the
        // function, and the registered handler would otherwise keep pointing at the destroyed
        // local recorder.
        for (const char *scheme : {"https", "http", "tg"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(recorder.opened, url.isEmpty() ? QStringList() : QStringList{url});
        // No notice appears either way, even when the address is not configured.
        QCOMPARE(noticeText(h), QString());
    }

    void versionLine_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("line");
        QTest::newRow("known") << true << "kiv 2.8.5";
        // Without a version the prefix and its space stay, and the version part is empty.
        QTest::newRow("missing") << false << "kiv ";
    }
    void versionLine()
    {
        QFETCH(bool, known);
        QFETCH(QString, line);
        SettingsHarness h;
        // The version entry is removed from the device info before the screen that reads it is
        // built.
        if (!known)
            h.app().device.remove(QStringLiteral("version"));
        SettingsScreen *screen = h.openSettings();
        auto *version = screen->findChild<TextBlock *>(QStringLiteral("versionLine"));
        QVERIFY(version);
        QCOMPARE(version->text(), line);
    }

    // The engine's auto-start follows at once, while the save still waits.
    void autoStartCalledBeforeSaveEnds()
    {
        SettingsHarness h;
        QWidget *page = h.openFromSettings(QStringLiteral("Подключение"));
        // Saves are held until release, so the test can observe what happens while a save is still
        // in flight.
        auto keys = h.holdSaves();
        h.tap(h.row(page, QStringLiteral("Запускать вместе с системой")));
        settle();
        // One save is still running on the page while held.
        QCOMPARE(qobject_cast<_Page *>(page)->running(), 1);
        // The engine has already received exactly one auto-start call with true, even though the
        // save has not finished.
        QCOMPARE(h.engine->autoBoots, QList<bool>{true});
        keys->release();
        h.finish(page);
        QCOMPARE(h.stored(QStringLiteral("autoConnectOnBoot")), QStringLiteral("true"));
        // Releasing the save does not repeat the engine call.
        QCOMPARE(h.engine->autoBoots, QList<bool>{true});
    }

    void pushFollowsBeforeSaveEnds_data()
    {
        QTest::addColumn<bool>("initial");
        // Row names give the direction of the toggle: "off" starts with push enabled, so the tap
        // turns it off and false is saved.
        QTest::newRow("off") << true;
        QTest::newRow("on") << false;
    }
    void pushFollowsBeforeSaveEnds()
    {
        QFETCH(bool, initial);
        SettingsHarness h(initial ? "{}" : "{\"pushEnabled\":false}");
        SettingsScreen *screen = h.openSettings();
        auto keys = h.holdSaves();
        h.tap(h.row(screen, QStringLiteral("Уведомления от kiv")));
        settle();
        QCOMPARE(screen->running(), 1);
        // The preference store already holds the new value while the save is held.
        QCOMPARE(storedFlag(prefkeys::pushOn), std::optional<bool>(!initial));
        keys->release();
        h.finish(screen);
        QCOMPARE(h.stored(QStringLiteral("pushEnabled")), initial ? QStringLiteral("false") : QStringLiteral("true"));
    }

    void statisticsConsentAfterSave_data()
    {
        QTest::addColumn<bool>("initial");
        QTest::newRow("turned off") << true;
        QTest::newRow("turned on") << false;
    }
    void statisticsConsentAfterSave()
    {
        QFETCH(bool, initial);
        // Both rows mark the statistics notice as shown; the second also starts with statistics
        // disabled.
        SettingsHarness h(initial ? "{\"statsNoticeShown\":true}"
                                  : "{\"statsNoticeShown\":true,\"statsEnabled\":false}");
        // Writes the current setting into the preference store, so the baseline check below means
        // something.
        h.app().syncTelemetry();
        QCOMPARE(storedFlag(prefkeys::tmOn), std::optional<bool>(initial));
        SettingsScreen *screen = h.openSettings();
        auto keys = h.holdSaves();
        h.tap(h.row(screen, QStringLiteral("Обезличенная статистика")));
        settle();
        QCOMPARE(screen->running(), 1);
        // Unlike push, the store keeps the old value while the save is held; it changes only once
        // the save completes.
        QCOMPARE(storedFlag(prefkeys::tmOn), std::optional<bool>(initial));
        keys->release();
        h.finish(screen);
        QCOMPARE(storedFlag(prefkeys::tmOn), std::optional<bool>(!initial));
    }

    void languageNotice_data()
    {
        // option is the index picked in the sheet: 0 auto, 1 Russian, 2 English, going by the
        // rows. The notice is in the language that will take effect: with auto, an en_US system
        // gets the English notice and uk_UA the Russian one. Picking the language already stored
        // gives no notice.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        const QString english = QStringLiteral("Restart the app to change the language");
        const QString russian = QStringLiteral("Перезапустите приложение, чтобы сменить язык");
        QTest::newRow("english") << "ru_RU" << QByteArray("{}") << 2 << "en" << english;
        QTest::newRow("russian") << "ru_RU" << QByteArray("{}") << 1 << "ru" << russian;
        QTest::newRow("auto on an english system")
            << "en_US" << QByteArray("{\"language\":\"ru\"}") << 0 << "auto" << english;
        QTest::newRow("auto on a russian system")
            << "uk_UA" << QByteArray("{\"language\":\"en\"}") << 0 << "auto" << russian;
        QTest::newRow("current language") << "ru_RU" << QByteArray("{\"language\":\"ru\"}") << 1 << "ru"
                                          << "";
    }
    void languageNotice()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, patch);
        QFETCH(int, option);
        QFETCH(QString, language);
        QFETCH(QString, notice);
        // locale is handed to the harness as the system locale, which the auto rows depend on.
        SettingsHarness h(patch, {ScreenFixture::several()}, locale);
        // Set after the harness is built, so the screen's labels are Russian whatever the system
        // locale.
        L::setLanguage(QStringLiteral("ru"));
        SettingsScreen *screen = h.openSettings();
        QSignalSpy changes(&h.app(), &AppController::changed);
        h.tap(h.row(screen, QStringLiteral("Язык · Language")));
        QVERIFY(h.answer(QStringLiteral("pick:%1").arg(option)));
        h.finish(screen);
        // The value is stored as a JSON string, hence the quotes around it.
        QCOMPARE(h.stored(QStringLiteral("language")), QLatin1Char('"') + language + QLatin1Char('"'));
        QCOMPARE(noticeText(h), notice);
        // The current language is not saved again.
        QCOMPARE(changes.isEmpty(), notice.isEmpty());
    }

    // Closing the screen while the language save is held still lets the value be saved, but drops
    // the restart notice.
    void languageNoticeDroppedWhenClosed()
    {
        SettingsHarness h;
        SettingsScreen *screen = h.openSettings();
        h.tap(h.row(screen, QStringLiteral("Язык · Language")));
        auto keys = h.holdSaves();
        QVERIFY(h.answer(QStringLiteral("pick:2")));
        settle();
        // The screen is popped before the held save is released.
        h.nav()->pop();
        settle();
        keys->release();
        settle();
        QCOMPARE(h.stored(QStringLiteral("language")), QStringLiteral("\"en\""));
        QCOMPARE(noticeText(h), QString());
    }

    // Picking option 0 of the theme sheet stores "dark" and emits exactly one change signal.
    void themeInForceSavedAgain()
    {
        SettingsHarness h;
        SettingsScreen *screen = h.openSettings();
        QSignalSpy changes(&h.app(), &AppController::changed);
        h.tap(h.row(screen, QStringLiteral("Тема")));
        QVERIFY(h.answer(QStringLiteral("pick:0")));
        h.finish(screen);
        QCOMPARE(h.stored(QStringLiteral("theme")), QStringLiteral("\"dark\""));
        QCOMPARE(changes.size(), 1);
    }

    void hwidCopied()
    {
        SettingsHarness h;
        // The HWID row sits on the subscription-updates page.
        QWidget *page = h.openFromSettings(QStringLiteral("Обновление подписок"));
        SettingRow *hwid = h.row(page, QStringLiteral("HWID"));
        QVERIFY(hwid);
        // No chevron: tapping copies instead of opening a page.
        QVERIFY(!hwid->spec().chevron);
        // Clearing first keeps stale clipboard text from passing the comparison.
        QGuiApplication::clipboard()->clear();
        h.tap(hwid);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(noticeText(h), QStringLiteral("Скопировано"));
    }

    // The password is typed into a masked field, stored as typed and never
    // written to a log line, an accessible text or a row.
    void passwordMaskedAndNeverShown()
    {
        // Leading and trailing spaces check that the password is kept exactly as typed, without
        // trimming.
        const QString secret = QStringLiteral(" Zq9-secret-7Wk ");
        // Enables debug output in every category, so any debug line carrying the password would
        // reach the handler.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        g_messages.clear();
        // The previous handler is kept and reinstalled after the inner block, so messages logged
        // while the harness is torn down are captured too.
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        {
            SettingsHarness h("{\"proxyUser\":\"bob\"}");
            QVERIFY(h.connect());
            QWidget *page = h.openFromSettings(QStringLiteral("Локальный прокси"));
            h.tap(h.row(page, QStringLiteral("Пароль")));
            BottomSheet *sheet = h.sheet(QStringLiteral("askText"));
            QVERIFY(sheet);
            auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("field"));
            QVERIFY(field);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QTest::keyClicks(field, secret);
            QCOMPARE(field->text(), secret);
            // displayText is what the masked field shows, and it must not contain the typed text.
            QVERIFY(!field->displayText().contains(QStringLiteral("secret")));
            // The accessible check runs only when an interface exists.
            if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(field))
                QVERIFY(!a->text(QAccessible::Value).contains(QStringLiteral("secret")));
            QTest::mouseClick(sheet->findChild<PrimaryButton *>(QStringLiteral("save")), Qt::LeftButton);
            h.finish(page);
            QCOMPARE(h.app().settings.proxyPass, secret);
            // Stored as the JSON encoding of the string, spaces included.
            QCOMPARE(h.stored(QStringLiteral("proxyPass")), QString::fromStdString(Json(secret.toStdString()).dump()));
            // The row shows a fixed six dots, independent of the password's length.
            QCOMPARE(h.row(page, QStringLiteral("Пароль"))->spec().value,
                     std::optional<QString>(QStringLiteral("••••••")));
            // Scans every widget under the root for accessible text carrying the password.
            for (QWidget *w : h.fx.root()->findChildren<QWidget *>()) {
                QVERIFY(!w->accessibleName().contains(QStringLiteral("secret")));
                QVERIFY(!w->accessibleDescription().contains(QStringLiteral("secret")));
            }
            for (SettingRow *r : h.fx.root()->findChildren<SettingRow *>())
                QVERIFY(!r->spec().value.value_or(QString()).contains(QStringLiteral("secret")));
        }
        qInstallMessageHandler(previous);
        // Empty rules restore the default filtering.
        QLoggingCategory::setFilterRules(QString());
        for (const QString &m : std::as_const(g_messages))
            QVERIFY2(!m.contains(QStringLiteral("secret")), qPrintable(m));
    }

    void logsShownAsPlainText()
    {
        SettingsHarness h;
        // Markup and an entity in the log check that it is shown verbatim, not rendered as rich
        // text.
        h.engine->logText = QStringLiteral("<b>x</b>\n&amp; core started");
        QWidget *diagnostics = h.openFromSettings(QStringLiteral("Диагностика"));
        h.tap(h.row(diagnostics, QStringLiteral("Журнал")));
        auto *logs = h.waitForPage<_LogsScreen>();
        QVERIFY(logs);
        auto *text = logs->findChild<QPlainTextEdit *>(QStringLiteral("logText"));
        QVERIFY(text);
        QCOMPARE(text->toPlainText(), QStringLiteral("<b>x</b>\n&amp; core started"));
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(text->font().pixelSize(), 12);
        // The shipped face, whatever the machine has: every character as wide as the next.
        QCOMPARE(QFontInfo(text->font()).family(), QStringLiteral("DejaVu Sans Mono"));
        const QFontMetricsF mono(text->font());
        // Latin, punctuation, Cyrillic and a digit each must advance exactly as far as "i".
        for (const QString &ch : {QStringLiteral("W"), QStringLiteral("."), QStringLiteral("м"), QStringLiteral("0")})
            QCOMPARE(mono.horizontalAdvance(ch), mono.horizontalAdvance(QStringLiteral("i")));

        PageFrame *frame = h.nav()->frameOf(logs);
        QVERIFY(frame);
        // Object names of the frame's actions, paired with their tooltips.
        const QList<std::pair<const char *, const char *>> buttons{
            {"logsLoad", "Обновить"}, {"logsCopy", "Скопировать"}, {"logsClear", "Очистить"}};
        for (const auto &[name, tip] : buttons) {
            auto *button = frame->findChild<IconAction *>(QString::fromLatin1(name));
            QVERIFY(button);
            QCOMPARE(button->toolTip(), QString::fromUtf8(tip));
        }

        h.tap(frame->findChild<IconAction *>(QStringLiteral("logsCopy")));
        // Copy takes the engine's log text exactly, not what the page shows.
        QCOMPARE(QGuiApplication::clipboard()->text(), h.engine->logText);
        QCOMPARE(noticeText(h), QStringLiteral("Журнал скопирован"));

        // The appended line appears only after a load, which fetches the log again.
        h.engine->logText += QStringLiteral("\nsecond line");
        h.tap(frame->findChild<IconAction *>(QStringLiteral("logsLoad")));
        QCOMPARE(text->toPlainText(), h.engine->logText);

        // Clear calls the engine once and leaves the empty-log placeholder in the view.
        h.tap(frame->findChild<IconAction *>(QStringLiteral("logsClear")));
        QCOMPARE(h.engine->clears, 1);
        QCOMPARE(text->toPlainText(), QStringLiteral("Журнал пуст"));
    }

    // With an empty log the view shows a placeholder, but copying puts empty text on the
    // clipboard, not the placeholder.
    void emptyLogCopiesEmptyText()
    {
        SettingsHarness h;
        QWidget *diagnostics = h.openFromSettings(QStringLiteral("Диагностика"));
        h.tap(h.row(diagnostics, QStringLiteral("Журнал")));
        auto *logs = h.waitForPage<_LogsScreen>();
        QVERIFY(logs);
        QCOMPARE(logs->findChild<QPlainTextEdit *>(QStringLiteral("logText"))->toPlainText(),
                 QStringLiteral("Журнал пуст"));
        // Preset text shows that copying overwrote the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        h.tap(h.nav()->frameOf(logs)->findChild<IconAction *>(QStringLiteral("logsCopy")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // Saves pictures of the settings screen, each page and a few sheets, with settings and log
    // content filled in so the pages show more than their defaults.
    void pictures()
    {
        SettingsHarness h("{\"proxyUser\":\"bob\",\"proxyPass\":\"pw\",\"fragment\":true,\"mux\":true,"
                          "\"directRules\":[\"example.com\",\"10.0.0.0/8\"],\"routingMode\":\"ruDirect\"}");
        h.engine->logText =
            QStringLiteral("2026/12/16 10:15:02 [Warning] core: Xray 25.1.1 started\n"
                           "2026/12/16 10:15:03 [Info] proxy/socks: TCP Connect request to example.com:443\n"
                           "2026/12/16 10:15:05 [Warning] app/dns: failed to lookup <b>bad</b> & other");
        SettingsScreen *screen = h.openSettings();
        QVERIFY(screen);
        saveScreens(h.fx.root(), SettingsHarness::kWindow, QStringLiteral("settings-screen"));
        auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("pageScroll"));
        // Scrolls to the bottom for the second picture, then back to the top for the ones that
        // follow.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        saveScreens(h.fx.root(), SettingsHarness::kWindow, QStringLiteral("settings-screen-end"));
        scroll->verticalScrollBar()->setValue(0);
        const QList<std::pair<const char *, const char *>> pages{
            {"Подключение", "settings-connection"},         {"Маршрутизация", "settings-routing"},
            {"Параметры транспорта", "settings-transport"}, {"DNS", "settings-dns"},
            {"Проверка серверов", "settings-ping"},         {"Обновление подписок", "settings-subscriptions"},
            {"Локальный прокси", "settings-proxy"},         {"Диагностика", "settings-diagnostics"}};
        for (const auto &[row, name] : pages) {
            h.tap(h.row(screen, QString::fromUtf8(row)));
            QWidget *page = nullptr;
            // Waits until a page covers the settings screen and keeps it for the extra steps.
            QTRY_VERIFY((page = h.nav()->topPage()) != screen);
            saveScreens(h.fx.root(), SettingsHarness::kWindow, QString::fromLatin1(name));
            // The diagnostics page also gets a picture of the log viewer, which is popped before
            // the page itself.
            if (QString::fromLatin1(name) == QLatin1String("settings-diagnostics")) {
                h.tap(h.row(page, QStringLiteral("Журнал")));
                QVERIFY(h.waitForPage<_LogsScreen>());
                saveScreens(h.fx.root(), SettingsHarness::kWindow, QStringLiteral("settings-logs"));
                h.nav()->pop();
                settle();
            }
            // The proxy page also gets a picture of the password sheet, taken after a fixed 300 ms
            // wait.
            if (QString::fromLatin1(name) == QLatin1String("settings-proxy")) {
                h.tap(h.row(page, QStringLiteral("Пароль")));
                QVERIFY(h.sheet(QStringLiteral("askText")));
                QTest::qWait(300);
                saveScreens(h.fx.root(), SettingsHarness::kWindow, QStringLiteral("settings-password"));
                QVERIFY(h.answer(QStringLiteral("dismiss")));
                // Lets the dismissal settle before the page is popped.
                h.finish(page);
            }
            h.nav()->pop();
            settle();
        }
        // Last picture: the theme choice sheet, dismissed afterwards.
        h.tap(h.row(screen, QStringLiteral("Тема")));
        QVERIFY(h.sheet(QStringLiteral("pickOption")));
        QTest::qWait(300);
        saveScreens(h.fx.root(), SettingsHarness::kWindow, QStringLiteral("settings-theme-choice"));
        QVERIFY(h.answer(QStringLiteral("dismiss")));
        h.finish(screen);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
