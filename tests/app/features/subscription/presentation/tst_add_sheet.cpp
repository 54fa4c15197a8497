/*
 * Drives the add sheet end to end through ScreenFixture: each test shows the root window with an
 * empty home page, starts showAddSheet as a running task, then finds the BottomSheet overlay named
 * "addSheet" and the AddSheet inside it. The sheet's three options are tapped or keyed. The
 * outcome is read from the task's done flag, the sheet's errorText and busy state, and the
 * controller's subscriptions and current notification. setSecondOpener replaces the second
 * option's page with standIn, so a test can pop that page with any result. Downloads go through
 * HeldHttpServer, which keeps the reply back until release.
 */
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "features/subscription/presentation/add_sheet.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "storage/storage.h"

#include "held_http_server.h"
#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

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
    // Fills the widget with the theme's background and draws nothing else, so the saved pictures
    // show the sheet over a plain page.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::of(this).background); }
};

// One size is used both to resize the root and for every saveScreens call, so pictures from
// different tests line up.
const QSize kWindow(1120, 720);

void showRoot(ScreenFixture &f)
{
    f.navigator()->setHome(new Backdrop);
    f.root()->resize(kWindow);
    f.root()->show();
    // Taps and focus checks need the window exposed; on failure QVERIFY returns only from
    // showRoot, and the calling test goes on with the failure recorded.
    QVERIFY(QTest::qWaitForWindowExposed(f.root()));
}

// What openSheet returns: the running task, whose done flag turns true once showAddSheet returns,
// and the overlay and sheet from the widget tree, which are null when the lookup finds nothing.
struct OpenSheet
{
    RunningTask<bool> task;
    BottomSheet *overlay = nullptr;
    AddSheet *sheet = nullptr;
};

QCoro::Task<bool> showAndReport(QWidget *place, AppController *app)
{
    // showAddSheet is awaited without a value; the true returned afterwards only lets
    // RunningTask<bool> record that the sheet has closed.
    co_await showAddSheet(place, app);
    co_return true;
}

OpenSheet openSheet(ScreenFixture &f)
{
    OpenSheet open;
    open.task = startTask(showAndReport(f.navigator()->home(), &f.app()));
    // The lookup runs as soon as startTask returns, so it finds the overlay only if showAddSheet
    // builds it before it first suspends; otherwise both pointers stay null and the callers'
    // QVERIFY(open.sheet) fails.
    open.overlay = f.root()->findChild<BottomSheet *>(QStringLiteral("addSheet"));
    open.sheet = open.overlay ? open.overlay->findChild<AddSheet *>() : nullptr;
    return open;
}

void tap(QWidget *w)
{
    // A null widget fails here and returns only from tap; the caller keeps running with the
    // failure recorded.
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// A page that stands in for the screens the sheet opens; the test closes it.
QCoro::Task<std::optional<QString>> standIn(QWidget *place, AppController *)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("standIn"));
    // Whatever the test later passes to Navigator::pop becomes this opener's result, and the sheet
    // acts on it.
    co_return co_await Navigator::of(place)->push(page, QStringLiteral("Stand-in"));
}

void consent()
{
    // Loads the stored settings, sets dataNoticeAccepted and writes them back;
    // busySheetIgnoresTaps calls it before f.start().
    AppSettings s = run(Storage().loadSettings());
    s.dataNoticeAccepted = true;
    run(Storage().saveSettings(s));
}

} // namespace

class TestAddSheet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void optionsInOrder()
    {
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenSheet open = openSheet(f);
        QVERIFY(open.sheet);
        const QList<_Option *> options = open.sheet->options();
        // Exactly three options, checked by position below, so reordering them breaks every test
        // that taps options[i].
        QCOMPARE(options.size(), 3);
        QCOMPARE(options[0]->title(), L::tr("Вставить из буфера"));
        QCOMPARE(options[0]->subtitle(), L::tr("Если вы уже скопировали ссылку"));
        // A desktop system hands off from a phone rather than scanning.
        QCOMPARE(options[1]->title(), L::tr("Отправить с телефона"));
        QCOMPARE(options[1]->subtitle(), L::tr("Наведите камеру телефона на код на экране"));
        QCOMPARE(options[2]->title(), L::tr("Ввести вручную"));
        QCOMPARE(options[2]->subtitle(), L::tr("Вписать или вставить ссылку самому"));
        // With nothing running, every option starts enabled.
        for (_Option *o : options)
            QVERIFY(o->isEnabled());
        // No TV: nothing takes the focus by itself.
        QVERIFY(!open.sheet->focusTarget());
        saveScreens(f.root(), kWindow, QStringLiteral("add-sheet-idle"));
    }

    // On a TV the paste option takes the keyboard at once; the hand-off stays second.
    void tvFocusesPaste()
    {
        ScreenFixture f;
        AppController &app = f.start();
        // The TV flag goes into app.device after start but before the sheet is opened, so the
        // sheet sees it when it is built.
        app.device.insert(QStringLiteral("tv"), QStringLiteral("true"));
        showRoot(f);
        OpenSheet open = openSheet(f);
        QVERIFY(open.sheet);
        QCOMPARE(open.sheet->focusTarget(), open.sheet->options()[0]);
        // QTRY because focus moves only after the sheet is shown; focusTarget names the widget,
        // and this checks that it actually received focus.
        QTRY_COMPARE(QApplication::focusWidget(), open.sheet->options()[0]);
        QCOMPARE(open.sheet->options()[1]->title(), L::tr("Отправить с телефона"));
        // Enter on the focused option runs it.
        QGuiApplication::clipboard()->setText(QStringLiteral("  "));
        QTest::keyClick(open.sheet->options()[0], Qt::Key_Return);
        // Compared without waiting: the empty-clipboard error is set before keyClick returns.
        QCOMPARE(open.sheet->errorText(),
                 std::optional<QString>(L::tr("В буфере обмена пусто. Сначала скопируйте ссылку на подписку")));
    }

    // What a page opened from the sheet closes with decides what the sheet does.
    void openStepFollowsThePageResult_data()
    {
        // Rows: "added" means the page stored the subscription itself, so the sheet closes with no
        // servers and no notice of its own; a link text is imported by the sheet and gives one
        // server and the notice; an empty QString and a nullopt both leave the sheet open.
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("servers");
        QTest::addColumn<bool>("notice");
        QTest::newRow("added by the page: closes, no second notice")
            << std::optional<QString>(QStringLiteral("added")) << true << 0 << false;
        QTest::newRow("a text: imported")
            << std::optional<QString>(QStringLiteral("trojan://secret@f1.example.com:443#F")) << true << 1 << true;
        QTest::newRow("empty text: stays") << std::optional<QString>(QString()) << false << 0 << false;
        QTest::newRow("backed out: stays") << std::optional<QString>() << false << 0 << false;
    }
    void openStepFollowsThePageResult()
    {
        QFETCH(std::optional<QString>, result);
        QFETCH(bool, closes);
        QFETCH(int, servers);
        QFETCH(bool, notice);
        ScreenFixture f;
        AppController &app = f.start();
        showRoot(f);
        OpenSheet open = openSheet(f);
        // The second option's page is replaced before the tap, so the tap pushes a page named
        // "standIn".
        open.sheet->setSecondOpener(standIn);
        tap(open.sheet->options()[1]);
        QTRY_VERIFY(f.navigator()->topPage());
        QCOMPARE(f.navigator()->topPage()->objectName(), QStringLiteral("standIn"));
        // The page is on top: the sheet steps aside until it closes.
        QVERIFY(!open.overlay->isVisible());
        // pop hands the row's result back as the opener's return value.
        f.navigator()->pop(result);
        if (closes) {
            QTRY_VERIFY(*open.task.done);
        } else {
            QTRY_VERIFY(open.overlay->isVisible());
            // After the overlay comes back, a short wait confirms the task stays pending and that
            // an empty text raises no error.
            QTest::qWait(20);
            QVERIFY(!*open.task.done);
            QVERIFY(!open.sheet->errorText());
        }
        // Servers are summed over all subscriptions; the fixture starts with none, so the link
        // row's single trojan line gives 1.
        int count = 0;
        for (const Subscription &s : app.subscriptions)
            count += int(s.servers.size());
        QCOMPARE(count, servers);
        QCOMPARE(bool(app.notifications.current()), notice);
        if (notice)
            QCOMPARE(app.notifications.current()->message(), L::tr("Подписка добавлена"));
    }

    // The paste option: the import's outcome closes the sheet or shows why not.
    void pasteImports_data()
    {
        // Rows: a padded link is imported with a notice; several().url, already present from
        // start, closes without one; a non-link and blanks both stay open with their message.
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("error");
        QTest::newRow("added") << "  trojan://secret@g1.example.com:443#G\n" << true << true << "";
        QTest::newRow("already present: closes without a notice")
            << ScreenFixture::several().url << true << false << "";
        QTest::newRow("fails: message shown, stays")
            << "not a link at all" << false << false << L::tr("Это не похоже на ссылку подписки");
        QTest::newRow("only blanks: the controller is not asked")
            << " \n\t  " << false << false << L::tr("В буфере обмена пусто. Сначала скопируйте ссылку на подписку");
    }
    void pasteImports()
    {
        QFETCH(QString, clipboard);
        QFETCH(bool, closes);
        QFETCH(bool, notice);
        QFETCH(QString, error);
        ScreenFixture f;
        // Starts with several() so the "already present" row has a matching subscription.
        AppController &app = f.start({ScreenFixture::several()});
        showRoot(f);
        // Kept so the failing rows can show that the subscription list did not grow.
        const int before = int(app.subscriptions.size());
        OpenSheet open = openSheet(f);
        QGuiApplication::clipboard()->setText(clipboard);
        tap(open.sheet->options()[0]);
        if (closes) {
            QTRY_VERIFY(*open.task.done);
        } else {
            QTRY_VERIFY(open.sheet->errorText().has_value());
            QCOMPARE(*open.sheet->errorText(), error);
            // After a failure the sheet is no longer busy and every option is enabled again.
            QVERIFY(!open.sheet->busy());
            QVERIFY(!*open.task.done);
            QCOMPARE(int(app.subscriptions.size()), before);
            for (_Option *o : open.sheet->options())
                QVERIFY(o->isEnabled());
            saveScreens(f.root(), kWindow, QStringLiteral("add-sheet-error"));
            // The last line keeps clear of the sheet's bottom edge.
            auto *line = open.sheet->findChild<QWidget *>(QStringLiteral("error"));
            QVERIFY(line && line->isVisible());
            // Distance from the error line's bottom edge to the root's bottom: with the root 720
            // tall and the line ending at y 680, below is 40 and passes; ending at 690 gives 30
            // and fails.
            const int below = f.root()->height() - line->mapTo(f.root(), QPoint(0, line->height())).y();
            QVERIFY2(below >= 36, qPrintable(QString::number(below)));
        }
        QCOMPARE(bool(app.notifications.current()), notice);
    }

    // While an import runs every option does nothing; the spinner shows.
    // The server holds the download until the test lets it go.
    void busySheetIgnoresTaps()
    {
        HeldHttpServer server;
        QVERIFY(server.start());
        ScreenFixture f;
        consent();
        AppController &app = f.start();
        showRoot(f);
        OpenSheet open = openSheet(f);
        QGuiApplication::clipboard()->setText(server.url(QStringLiteral("/sub")));
        tap(open.sheet->options()[0]);
        // busy is already true right after the tap, before the server has even counted the
        // request.
        QVERIFY(open.sheet->busy());
        // The server counts the request while it holds the reply, so the import stays in progress.
        QTRY_COMPARE(server.requests(), 1);
        auto *spinner = open.sheet->findChild<QWidget *>(QStringLiteral("spinner"));
        QVERIFY(spinner && spinner->isVisible());
        for (_Option *o : open.sheet->options())
            QVERIFY(!o->isEnabled() && !o->hasAction());
        saveScreens(f.root(), kWindow, QStringLiteral("add-sheet-busy"));
        // All three options are tapped while busy; the second is first given standIn, so a handled
        // tap would push a page and raise the depth.
        tap(open.sheet->options()[2]);
        tap(open.sheet->options()[0]);
        open.sheet->setSecondOpener(standIn);
        tap(open.sheet->options()[1]);
        QTest::qWait(20);
        // No page was pushed, no second download started and the sheet is still open.
        QCOMPARE(f.navigator()->depth(), 0);
        QCOMPARE(server.requests(), 1);
        QVERIFY(!*open.task.done);

        // One loopback link in the reply, so the import ends with one subscription.
        server.release(200, "trojan://secret@127.0.0.2:9#H\n");
        // Allowed up to 10 s for the download, import and close.
        QTRY_VERIFY_WITH_TIMEOUT(*open.task.done, 10000);
        QCOMPARE(server.requests(), 1);
        QCOMPARE(app.subscriptions.size(), 1);
        QCOMPARE(app.notifications.current()->message(), L::tr("Подписка добавлена"));
        // Waits for pinging to end, so the latency check that follows the import finishes while
        // the fixture still exists.
        QTRY_VERIFY(!app.pinging);
    }

    // The manual page's "added" closes the sheet; backing out of it keeps the sheet.
    void manualPageFromTheSheet()
    {
        ScreenFixture f;
        AppController &app = f.start();
        showRoot(f);
        OpenSheet open = openSheet(f);
        tap(open.sheet->options()[2]);
        QTRY_VERIFY(qobject_cast<ManualImportScreen *>(f.navigator()->topPage()));
        // pop with no value is a back-out; the sheet shows again and its task stays pending.
        f.navigator()->pop();
        QTRY_VERIFY(open.overlay->isVisible());
        QVERIFY(!*open.task.done);

        tap(open.sheet->options()[2]);
        QTRY_VERIFY(qobject_cast<ManualImportScreen *>(f.navigator()->topPage()));
        auto *page = qobject_cast<ManualImportScreen *>(f.navigator()->topPage());
        // The page's field receives a link directly, and submit imports it on the page itself.
        page->field()->setPlainText(QStringLiteral("trojan://secret@k1.example.com:443#K"));
        tap(page->findChild<QWidget *>(QStringLiteral("submit")));
        QTRY_VERIFY(*open.task.done);
        // The manual page and the sheet are both gone, and the page's add shows the notice.
        QCOMPARE(f.navigator()->depth(), 0);
        QCOMPARE(app.subscriptions.size(), 1);
        QCOMPARE(app.notifications.current()->message(), L::tr("Подписка добавлена"));
    }
};

QTEST_MAIN(TestAddSheet)
#include "tst_add_sheet.moc"
