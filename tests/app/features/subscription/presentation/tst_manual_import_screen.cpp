/*
 * Drives ManualImportScreen, the page for typing or pasting a link, through ScreenFixture: each
 * test shows the root with an empty home page, starts openManualImport as a running task and takes
 * the navigator's top page. Text goes into the page's field, and the buttons named "submit" and
 * "paste" are clicked by object name. Results are read from errorText and busy, the task's outcome
 * ("added" on success), the controller's subscriptions and notification, and what Storage holds.
 * Downloads use TestHttpServer, which answers at once, or HeldHttpServer, which waits for release.
 */
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "storage/storage.h"

#include "held_http_server.h"
#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// An empty home page in the page background.
class Backdrop : public QWidget
{
protected:
    // Fills the widget with the theme's background, so pictures show the page over a plain home
    // page.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::of(this).background); }
};

// Shared by showRoot and every saveScreens call.
const QSize kWindow(1120, 720);

// The root on screen with an empty home page, as the window shows it.
void showRoot(ScreenFixture &f)
{
    f.navigator()->setHome(new Backdrop);
    f.root()->resize(kWindow);
    f.root()->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.root()));
}

// The task's outcome holds the page's result, and done stays false while the page is open; page is
// null if the lookup failed.
struct OpenPage
{
    RunningTask<std::optional<QString>> task;
    ManualImportScreen *page = nullptr;
};

OpenPage openPage(ScreenFixture &f)
{
    OpenPage open;
    open.task = startTask(openManualImport(f.navigator()->home(), &f.app()));
    // Read as soon as startTask returns, so it is non-null only if the page was pushed before
    // openManualImport first suspended.
    open.page = qobject_cast<ManualImportScreen *>(f.navigator()->topPage());
    return open;
}

void type(ManualImportScreen *page, const QString &text)
{
    // Replaces the whole field at once, without key events.
    page->field()->setPlainText(text);
}

void tap(QWidget *page, const char *name)
{
    // Found by object name; the QVERIFY2 message names the missing widget, and a failure returns
    // only from tap.
    auto *w = page->findChild<QWidget *>(QString::fromLatin1(name));
    QVERIFY2(w, name);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Each subscription becomes its id, a colon and its server ids joined by commas; a subscription
// "s" with servers "a" and "b" gives "s:a,b", so comparing lists checks order, ids and server
// membership together.
QStringList idsOf(const QList<Subscription> &subs)
{
    QStringList out;
    for (const Subscription &s : subs) {
        QStringList servers;
        for (const Server &server : s.servers)
            servers << server.id();
        out << s.id + QLatin1Char(':') + servers.join(QLatin1Char(','));
    }
    return out;
}

QStringList storedIds()
{
    // Reads from Storage rather than the controller, so an unsaved change in memory cannot pass
    // for a stored one.
    return idsOf(run(Storage().loadSubscriptions()));
}

// Loopback servers: the latency check after the import stays on this machine.
const char *kLinks = "trojan://secret@127.0.0.2:9#Alpha\n"
                     "trojan://secret@127.0.0.2:10#Beta\n";

} // namespace

class TestManualImportScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pageLooksAsItShould()
    {
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        QVERIFY(open.page);
        QCOMPARE(f.navigator()->frameOf(open.page)->title(), L::tr("Ввести вручную"));
        QCOMPARE(open.page->field()->placeholderText(), QStringLiteral("https://sub.example.com/abc123"));
        // QTRY because the field takes focus only after the page is shown.
        QTRY_COMPARE(QApplication::focusWidget(), open.page->field());
        const Qt::InputMethodHints hints = open.page->field()->inputMethodHints();
        QVERIFY(hints.testFlag(Qt::ImhUrlCharactersOnly));
        QVERIFY(hints.testFlag(Qt::ImhNoPredictiveText));
        // The shipped face, whatever the machine has: every character as wide as the next.
        QCOMPARE(QFontInfo(open.page->field()->font()).family(), QStringLiteral("DejaVu Sans Mono"));
        const QFontMetricsF mono(open.page->field()->font());
        // Each character's advance equals that of "i", which holds only for a monospace face.
        for (const QString &ch : {QStringLiteral("W"), QStringLiteral("."), QStringLiteral("/"), QStringLiteral("0")})
            QCOMPARE(mono.horizontalAdvance(ch), mono.horizontalAdvance(QStringLiteral("i")));
        QCOMPARE(QFontInfo(open.page->field()->font()).pixelSize(), 14);

        // 4 lines when empty, growing to 8 and no further.
        const int empty = open.page->field()->height();
        type(open.page, QStringLiteral("a\nb\nc\nd\ne\nf"));
        QTRY_VERIFY(open.page->field()->height() > empty);
        const int six = open.page->field()->height();
        type(open.page, QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
        QTRY_VERIFY(open.page->field()->height() > six);
        const int eight = open.page->field()->height();
        type(open.page, QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19"));
        // A short wait lets any relayout happen before the height is compared as unchanged.
        QTest::qWait(20);
        QCOMPARE(open.page->field()->height(), eight);
        const double line = QFontMetricsF(open.page->field()->font()).lineSpacing();
        // Eight minus four lines should add four line spacings: with a spacing of 17 px the growth
        // must be 68 px, give or take 2.
        QVERIFY(std::abs((eight - empty) - 4 * line) <= 2);

        type(open.page, QString());
        saveScreens(f.root(), kWindow, QStringLiteral("manual-import-empty"));
        // Submitting an empty field shows an error, which is captured in the second picture.
        tap(open.page, "submit");
        QTRY_VERIFY(open.page->errorText().has_value());
        saveScreens(f.root(), kWindow, QStringLiteral("manual-import-error"));
    }

    // The controller's request for manual entry (after a link failed to
    // import) pushes the page.
    void pasteRequestOpensThePage()
    {
        ScreenFixture f;
        AppController &app = f.start();
        showRoot(f);
        // Connects the controller's pasteRequested to opening the page over home; the signal is
        // then emitted directly.
        openManualImportOnRequest(&app, f.navigator()->home());
        Q_EMIT app.pasteRequested();
        QTRY_VERIFY(qobject_cast<ManualImportScreen *>(f.navigator()->topPage()));
        QCOMPARE(f.navigator()->frameOf(f.navigator()->topPage())->title(), L::tr("Ввести вручную"));
        // Popping brings the stack back to depth 0.
        f.navigator()->pop();
        QTRY_COMPARE(f.navigator()->depth(), 0);
    }

    // Nothing the shape test turns away reaches the controller, and a
    // failure there keeps the text and changes nothing.
    void badInputIsShownAndChangesNothing_data()
    {
        // Empty and blank text get the same "insert a link" message; several words or an unknown
        // scheme get the example message.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << L::tr("Вставьте ссылку на подписку или сервер");
        QTest::newRow("blanks") << " \n\t \n " << L::tr("Вставьте ссылку на подписку или сервер");
        QTest::newRow("two words") << "hello\nworld"
                                   << L::tr("Это не похоже на ссылку. Пример: sub.example.com/abc123");
        QTest::newRow("a scheme the import does not know")
            << "ftp://files.example.com/list" << L::tr("Это не похоже на ссылку. Пример: sub.example.com/abc123");
        // These pass the shape test; the controller's own message shows.
        QTest::newRow("broken JSON") << "{oops" << L::tr("Не удалось разобрать конфигурацию");
        // Unlike linkOnTheThirdLineIsAdded, where a trojan link on the third line is added, this
        // text reaches the import whole and fails there.
        QTest::newRow("address on the third line: all three lines go to the import")
            << "my provider\nsent me this\nhttps://sub.example.com/fresh" << L::tr("Это не похоже на ссылку подписки");
    }
    void badInputIsShownAndChangesNothing()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        ScreenFixture f;
        // Starts with several() so there is a subscription that must be left as it was.
        AppController &app = f.start({ScreenFixture::several()});
        showRoot(f);
        const QStringList before = idsOf(app.subscriptions);
        // Captured before the page opens, so both memory and storage can be compared afterwards.
        const QStringList storedBefore = storedIds();
        OpenPage open = openPage(f);
        type(open.page, text);
        tap(open.page, "submit");
        QTRY_COMPARE(open.page->errorText(), std::optional<QString>(error));
        // QTRY because rows that reach the controller stay busy for a moment after the error
        // appears.
        QTRY_VERIFY(!open.page->busy());
        // The field keeps the exact text, blanks and line breaks included.
        QCOMPARE(open.page->field()->toPlainText(), text);
        QCOMPARE(f.navigator()->topPage(), open.page);
        QVERIFY(!*open.task.done);
        QVERIFY(!app.notifications.current());
        QCOMPARE(idsOf(app.subscriptions), before);
        QCOMPARE(storedIds(), storedBefore);
    }

    void linkOnTheThirdLineIsAdded()
    {
        ScreenFixture f;
        AppController &app = f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        // A leading line, a blank line and a link padded with spaces; only one server comes out.
        type(open.page, QStringLiteral("servers for you:\n\n  trojan://secret@c1.example.com:443#Gamma  \n"));
        tap(open.page, "submit");
        QTRY_VERIFY(*open.task.done);
        QCOMPARE(*open.task.outcome->value, std::optional<QString>(QStringLiteral("added")));
        QCOMPARE(app.subscriptions.size(), 1);
        // A subscription added from this page has manual set.
        QVERIFY(app.subscriptions.first().manual);
        QCOMPARE(app.subscriptions.first().servers.size(), 1);
        QCOMPARE(app.notifications.current()->message(), L::tr("Подписка добавлена"));
    }

    void addressAlreadyPresentClosesWithoutNotice()
    {
        ScreenFixture f;
        const Subscription present = ScreenFixture::several();
        AppController &app = f.start({present});
        showRoot(f);
        OpenPage open = openPage(f);
        // The existing subscription's URL, padded with blanks and a newline.
        type(open.page, QStringLiteral("  ") + present.url + QStringLiteral("\n"));
        tap(open.page, "submit");
        QTRY_VERIFY(*open.task.done);
        // The outcome is still "added" and the page closes, but no notice appears and the count
        // stays at one.
        QCOMPARE(*open.task.outcome->value, std::optional<QString>(QStringLiteral("added")));
        QVERIFY(!app.notifications.current());
        QCOMPARE(app.subscriptions.size(), 1);
        QCOMPARE(f.navigator()->depth(), 0);
    }

    void pasteReplacesOrReportsEmpty_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("error");
        // Blanks and an empty clipboard leave "keep me" in place and show the clipboard-empty
        // message; a link is stripped of surrounding blanks and newlines and replaces the whole
        // field.
        QTest::newRow("only blanks") << " \n\t "
                                     << "keep me" << L::tr("В буфере обмена пусто");
        QTest::newRow("nothing") << ""
                                 << "keep me" << L::tr("В буфере обмена пусто");
        QTest::newRow("a link, trimmed, replaces the whole field") << "\n  vless://id@d1.example.com:443#D \n"
                                                                   << "vless://id@d1.example.com:443#D"
                                                                   << "";
    }
    void pasteReplacesOrReportsEmpty()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, field);
        QFETCH(QString, error);
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        // An earlier error that a good paste clears.
        tap(open.page, "submit");
        QTRY_VERIFY(open.page->errorText().has_value());
        type(open.page, QStringLiteral("keep me"));
        QGuiApplication::clipboard()->setText(clipboard);
        tap(open.page, "paste");
        QCOMPARE(open.page->field()->toPlainText(), field);
        // An empty expected error means no error at all.
        QCOMPARE(open.page->errorText(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
    }

    // One real download: the address pasted into the page, the subscription
    // served over loopback HTTP and read by the real import.
    void pastedAddressIsDownloadedAndAdded()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        // /sub answers at once with kLinks.
        server.route("/sub", {TestReply{200, {{"Content-Type", "text/plain"}}, kLinks}});
        ScreenFixture f;
        // The data notice is saved as accepted before f.start(), as in each downloading test here.
        AppSettings consented = run(Storage().loadSettings());
        consented.dataNoticeAccepted = true;
        run(Storage().saveSettings(consented));
        AppController &app = f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        QGuiApplication::clipboard()->setText(server.url(QStringLiteral("/sub")));
        tap(open.page, "paste");
        // Paste fills the field with the server's URL, and submit downloads it.
        tap(open.page, "submit");
        QTRY_VERIFY_WITH_TIMEOUT(*open.task.done, 10000);
        QCOMPARE(*open.task.outcome->value, std::optional<QString>(QStringLiteral("added")));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().path(), QByteArray("/sub"));
        QVERIFY(app.notifications.current());
        QCOMPARE(app.notifications.current()->message(), L::tr("Подписка добавлена"));
        // QTRY because the banner appears after the notification is set.
        QTRY_VERIFY(f.root()->currentBanner());
        QCOMPARE(f.navigator()->depth(), 0);
        QCOMPARE(app.subscriptions.size(), 1);
        // The stored URL is the served address exactly, with nothing trimmed or rewritten.
        QCOMPARE(app.subscriptions.first().url, server.url(QStringLiteral("/sub")));
        QCOMPARE(app.subscriptions.first().servers.size(), 2);
        // Storage holds the subscription as well, not only the controller.
        QCOMPARE(run(Storage().loadSubscriptions()).size(), 1);
        // The import's own latency check ends before the controller goes.
        QTRY_VERIFY(!app.pinging);
    }

    // While the import runs, taps on "Добавить" and on the paste button do
    // nothing. The server holds the download until the test lets it go.
    void busyPageIgnoresTaps()
    {
        HeldHttpServer server;
        QVERIFY(server.start());
        ScreenFixture f;
        AppSettings consented = run(Storage().loadSettings());
        consented.dataNoticeAccepted = true;
        run(Storage().saveSettings(consented));
        AppController &app = f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        const QString address = server.url(QStringLiteral("/sub"));
        type(open.page, address);
        tap(open.page, "submit");
        // busy is set as soon as the tap returns.
        QVERIFY(open.page->busy());
        // The held request is counted while its reply waits.
        QTRY_COMPARE(server.requests(), 1);
        auto *submit = open.page->findChild<PrimaryButton *>(QStringLiteral("submit"));
        QVERIFY(submit->isBusy());
        auto *paste = open.page->findChild<QAbstractButton *>(QStringLiteral("paste"));
        QVERIFY(!paste->isEnabled());
        // The clipboard gets a different link, so a paste that was handled would change the field.
        QGuiApplication::clipboard()->setText(QStringLiteral("trojan://secret@e1.example.com:443#E"));
        tap(open.page, "paste");
        tap(open.page, "submit");
        QTest::qWait(20);
        // The field still holds the first address, no second request started, and the page is
        // still open.
        QCOMPARE(open.page->field()->toPlainText(), address);
        QCOMPARE(server.requests(), 1);
        QVERIFY(!*open.task.done);

        // Releasing with kLinks lets the first import finish with two servers.
        server.release(200, kLinks);
        QTRY_VERIFY_WITH_TIMEOUT(*open.task.done, 10000);
        QCOMPARE(*open.task.outcome->value, std::optional<QString>(QStringLiteral("added")));
        QCOMPARE(server.requests(), 1);
        QCOMPARE(app.subscriptions.size(), 1);
        QCOMPARE(app.subscriptions.first().servers.size(), 2);
        QTRY_VERIFY(!app.pinging);
    }

    // A download that fails shows its message; the text and the page stay.
    void failedDownloadKeepsThePage()
    {
        HeldHttpServer server;
        QVERIFY(server.start());
        ScreenFixture f;
        AppSettings consented = run(Storage().loadSettings());
        consented.dataNoticeAccepted = true;
        run(Storage().saveSettings(consented));
        AppController &app = f.start();
        showRoot(f);
        OpenPage open = openPage(f);
        const QString address = server.url(QStringLiteral("/sub"));
        type(open.page, address);
        tap(open.page, "submit");
        QTRY_COMPARE(server.requests(), 1);
        // A 404 reply makes the download fail.
        server.release(404, "no such subscription");
        // Up to 10 s for the failure to reach the page and clear busy.
        QTRY_VERIFY_WITH_TIMEOUT(!open.page->busy(), 10000);
        QVERIFY(open.page->errorText().has_value());
        // Only that some message shows is checked, not its wording.
        QVERIFY(!open.page->errorText()->isEmpty());
        QCOMPARE(open.page->field()->toPlainText(), address);
        QVERIFY(!*open.task.done);
        // Nothing was added, and no notice was raised.
        QVERIFY(app.subscriptions.isEmpty());
        QVERIFY(!app.notifications.current());
    }
};

QTEST_MAIN(TestManualImportScreen)
#include "tst_manual_import_screen.moc"
