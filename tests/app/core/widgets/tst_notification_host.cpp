/*
 * Exercises NotificationHost as the layer that turns posts to a NotificationService into
 * NoticeBanner widgets over a page, under a fake clock, so hide timers move only when a test
 * advances it. Each test gets a fresh clock, service, window and host from init. Each test posts
 * through the service, then reads host->currentBanner(), its geometry and its leaving state, or
 * drives clicks and drags with QTest and checks what the service still holds. Cleanup destroys the
 * window before the service, then runs the clock a minute ahead and drains events, so pending
 * timers fire before the next test begins.
 */
#include "core/notifications/notification_service.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/prompts.h"
#include "core/widgets/toast.h"
#include "fake_clock.h"
#include "screen_picture.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace kiv;

namespace {

// Drains the queue a fixed five times instead of waiting on a condition, so events posted while
// handling earlier ones are delivered too, up to that depth.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestNotificationHost : public QObject
{
    Q_OBJECT

    std::shared_ptr<test::FakeClock> clock;
    // Held in a unique_ptr so cleanup can destroy it at a chosen point, after the window that
    // shows its notices.
    std::unique_ptr<NotificationService> service;
    std::unique_ptr<QWidget> window;
    // Raw pointers to widgets built in init; cleanup does not clear them, so they are valid only
    // from init until the window is reset.
    NotificationHost *host = nullptr;
    QWidget *page = nullptr;

    // Moves the fake clock, then settles, so any hide triggered by the new time has been handled
    // before the test checks state.
    void advance(qint64 ms)
    {
        clock->advance(ms);
        settle();
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_shared<test::FakeClock>();
        service = std::make_unique<NotificationService>(clock);
        window = std::make_unique<QWidget>();
        // The banner tests below rely on this 1120 width, for example to compute the centred x of
        // a banner.
        window->resize(1120, 720);
        page = new QWidget;
        host = new NotificationHost(service.get(), page, window.get());
        // The host fills the window once here; it is not resized with the window later, so tests
        // that change width resize it themselves.
        host->setGeometry(window->rect());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // The window, and the host given it as parent, go first so nothing built under it outlives
        // the service it was handed.
        window.reset();
        service.reset();
        // The clock is not reset with the others, so it can still be advanced here to flush timers
        // left by the test.
        advance(60'000);
    }

    // The banner keeps its message's lines between paints; a new width lays
    // them out again, so it looks as a banner made at that width.
    void bannerLaidOutAgainAtANewWidth_data()
    {
        // message is the banner text, action adds an action label, first is the width the moved
        // banner is painted at and width is where both banners end.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("action");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("width");
        const QString longText = QStringLiteral("Не удалось обновить подписку: сервер не ответил за отведённое время, "
                                                "попробуйте ещё раз позже или проверьте соединение");
        QTest::newRow("wrapped, then wide") << longText << false << 400 << 1120;
        QTest::newRow("wide, then wrapped, with action") << longText << true << 1120 << 400;
        QTest::newRow("one line, narrower") << QStringLiteral("Пинг обновлён: 42 мс") << true << 1120 << 300;
    }
    void bannerLaidOutAgainAtANewWidth()
    {
        QFETCH(QString, message);
        QFETCH(bool, action);
        QFETCH(int, first);
        QFETCH(int, width);
        // One notice shared by both banners, so any difference in their pictures comes from layout
        // history alone.
        const auto notice = std::make_shared<const AppNotification>(
            NotificationKind::warning, message,
            action ? std::optional<QString>(QStringLiteral("Повторить")) : std::nullopt);
        QWidget moved;
        QWidget fresh;
        for (QWidget *w : {&moved, &fresh}) {
            w->resize(1120, 400);
            // Both windows get the same size and are shown without appearing on screen, so the
            // banners inside them can be painted and grabbed.
            w->setAttribute(Qt::WA_DontShowOnScreen);
            w->show();
        }
        auto *a = new NoticeBanner(notice, {}, &moved);
        auto *b = new NoticeBanner(notice, {}, &fresh);
        // Banner a is placed, entered and painted at the first width, keeping lines laid out
        // there, and only then moved; banner b sees only the final width. In the row "wrapped,
        // then wide", a is painted at 400 and moved to 1120, while b starts at 1120.
        a->place(first);
        a->enter();
        a->grab();
        a->place(width);
        b->place(width);
        b->enter();
        // Both end fully shown.
        QTest::qWait(NoticeBanner::kAnimMs * 2);
        // Equal size and identical pixels show that a laid its message out again at the new width.
        QCOMPARE(a->size(), b->size());
        QCOMPARE(a->grab().toImage(), b->grab().toImage());
    }

    void bannerPictures_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("action");
        QTest::newRow("1120") << 1120 << false;
        QTest::newRow("400") << 400 << true;
    }
    // Uses its own service and page so the saved picture holds only this banner, at the row's
    // width and 240 high.
    void bannerPictures()
    {
        QFETCH(int, width);
        QFETCH(bool, action);
        NotificationService notices(clock);
        QWidget page;
        NotificationHost shown(&notices, new QWidget, &page);
        shown.setGeometry(0, 0, width, 240);
        const QString text = QStringLiteral("Не удалось обновить «Провайдер 1». Сервер подписки не найден. "
                                            "Проверьте интернет; если включён другой VPN или частный DNS, "
                                            "выключите его и попробуйте снова");
        // With an action the notice is an error with a label and an empty callback; otherwise a
        // plain warning, so both banner layouts get a picture.
        if (action)
            notices.error(text, QStringLiteral("Повторить"), [] {});
        else
            notices.warning(text);
        // The picture name carries the width, for example notice-banner-400.
        test::saveScreens(&page, QSize(width, 240), QStringLiteral("notice-banner-%1").arg(width));
        QVERIFY(shown.currentBanner());
    }

    void bannerFollowsTheService()
    {
        QVERIFY(!host->currentBanner());
        service->success(QStringLiteral("Подписка обновлена"));
        NoticeBanner *banner = host->currentBanner();
        QVERIFY(banner);
        QCOMPARE(banner->notice()->message(), QStringLiteral("Подписка обновлена"));
        // At 1120 the banner stops at kMaxWidth and is centred, so its x is half the spare width.
        QCOMPARE(banner->width(), NoticeBanner::kMaxWidth);
        QCOMPARE(banner->x(), (1120 - NoticeBanner::kMaxWidth) / 2);
        // QTRY because the banner slides in and reaches kTop only after its animation.
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);

        // A narrow window keeps 12 on each side.
        window->resize(400, 720);
        // The host has no layout tying it to the window, so it is resized by hand for the banner
        // to follow.
        host->resize(400, 720);
        QCOMPARE(banner->width(), 400 - 2 * NoticeBanner::kSideMargin);

        QPointer<NoticeBanner> gone = banner;
        // A success notice hides after kShortMs: moving the clock that far clears the service's
        // current notice.
        advance(NotificationService::kShortMs);
        QVERIFY(!host->currentBanner());
        // The banner is not deleted at once; it stays alive, marked as leaving, while it animates
        // out.
        QVERIFY(gone && gone->isLeaving());
        QTRY_VERIFY(!gone); // removed once it has animated out
    }

    void sameTextAnimatesAFreshBanner()
    {
        service->warning(QStringLiteral("same"));
        QPointer<NoticeBanner> first = host->currentBanner();
        service->warning(QStringLiteral("same"));
        // Posting the same text again does not reuse the shown banner: a new one replaces it and
        // the old one starts leaving.
        QVERIFY(host->currentBanner() != first);
        QVERIFY(first && first->isLeaving());
        QVERIFY(!host->currentBanner()->isLeaving());
    }

    void noticeStaysAboveAnOpenDialog()
    {
        service->error(QStringLiteral("before"));
        // The confirm task is kept unawaited so the dialog stays open while banners are posted.
        auto task = confirm(page, QStringLiteral("Удалить?"), QString(), QStringLiteral("Удалить"));
        auto *dialog = host->findChild<AppDialog *>();
        QVERIFY(dialog);
        settle();
        // Position in host's children is the stacking order among siblings: a later child is drawn
        // above an earlier one.
        const auto order = [&](QWidget *w) { return host->children().indexOf(w); };
        QVERIFY(order(host->currentBanner()) > order(dialog));
        // A notice posted while the dialog is open is on top as well, and takes the clicks.
        service->error(QStringLiteral("while open"));
        settle();
        NoticeBanner *banner = host->currentBanner();
        QVERIFY(order(banner) > order(dialog));
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        // childAt at the banner's centre returns the banner itself, so a click there reaches it
        // rather than the dialog.
        QCOMPARE(host->childAt(banner->geometry().center()), banner);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Escape closes the dialog and the confirm task resolves to false.
        QCOMPARE(QCoro::waitFor(std::move(task)), false);
    }

    void actionHidesFirstThenRuns()
    {
        bool ran = false;
        bool hiddenWhenRun = false;
        service->error(QStringLiteral("Ошибка"), QStringLiteral("Повторить"), [&] {
            ran = true;
            // Records whether the service had already dropped its notice when the callback ran.
            hiddenWhenRun = !service->current();
        });
        NoticeBanner *banner = host->currentBanner();
        // Waits for the slide-in to end so actionRect is clicked where the banner finally stands.
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        const QRect action = banner->actionRect();
        QVERIFY(!action.isEmpty());
        QTest::mouseClick(banner, Qt::LeftButton, {}, action.center());
        QVERIFY(ran);
        QVERIFY(hiddenWhenRun);
        // Pressing the action also stops the pending hide timer.
        QVERIFY(!service->hideTimerRunning());
    }

    void labelWithoutActionOnlyHides()
    {
        service->warning(QStringLiteral("w"), QStringLiteral("Ок"));
        NoticeBanner *banner = host->currentBanner();
        // A label given without a callback still works as a button: a tap hides the notice.
        QTest::mouseClick(banner, Qt::LeftButton, {}, banner->actionRect().center());
        QVERIFY(!service->current());
    }

    void tapOnMessageDoesNotHide()
    {
        service->warning(QStringLiteral("w"), QStringLiteral("Ок"), [] {});
        NoticeBanner *banner = host->currentBanner();
        // A click at x 40, mid-height, lands on the message rather than the action, and the notice
        // stays.
        QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(40, banner->height() / 2));
        QVERIFY(service->current());
    }

    void swipeUpHidesAndCancelsTimer()
    {
        service->success(QStringLiteral("s"));
        NoticeBanner *banner = host->currentBanner();
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        const QPoint start(100, banner->height() / 2);
        QTest::mousePress(banner, Qt::LeftButton, {}, start);
        const QPoint up = start - QPoint(0, banner->height());
        // QTest's mouse-move helper does not carry a held button, so a move with the left button
        // down is built and sent by hand; the point is one banner height above the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(up), QPointF(banner->mapToGlobal(up)), Qt::LeftButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(banner, &move);
        QTest::mouseRelease(banner, Qt::LeftButton, {}, up);
        QVERIFY(!service->current());
        QVERIFY(!service->hideTimerRunning());
    }

    void swipeDownDoesNothing()
    {
        service->success(QStringLiteral("s"));
        NoticeBanner *banner = host->currentBanner();
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        const QPoint start(100, banner->height() / 2);
        QTest::mousePress(banner, Qt::LeftButton, {}, start);
        // A drag 200 pixels down; the check after the move shows the banner stays at kTop rather
        // than following it.
        const QPoint down = start + QPoint(0, 200);
        QMouseEvent move(QEvent::MouseMove, QPointF(down), QPointF(banner->mapToGlobal(down)), Qt::LeftButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(banner, &move);
        QCOMPARE(banner->y(), NoticeBanner::kTop);
        QTest::mouseRelease(banner, Qt::LeftButton, {}, down);
        QVERIFY(service->current());
    }

    void toastPostsThroughTheHost()
    {
        // deep sits two levels below page, so toast has to find the host through the widget's
        // ancestors.
        auto *deep = new QWidget(new QWidget(page));
        toast(deep, QStringLiteral("Скопировано"));
        QVERIFY(service->current());
        QCOMPARE(service->current()->kind(), NotificationKind::success);
        QVERIFY(!service->current()->actionLabel());
        // A true third argument posts an error instead of a success.
        toast(deep, QStringLiteral("Не удалось"), true);
        QCOMPARE(service->current()->kind(), NotificationKind::error);
        QCOMPARE(service->current()->message(), QStringLiteral("Не удалось"));

        // Outside any host nothing happens.
        QWidget stray;
        // stray has no host among its ancestors, so the service still holds the previous message.
        toast(&stray, QStringLiteral("x"));
        QCOMPARE(service->current()->message(), QStringLiteral("Не удалось"));
    }

    void pageIsReplaceableAndNeverNull()
    {
        // A host built with only a service still has a content widget, so content() needs no null
        // check.
        NotificationHost bare(service.get());
        QVERIFY(bare.content());
        auto *next = new QWidget;
        bare.setContent(next);
        QCOMPARE(bare.content(), next);
    }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestNotificationHost)
#include "tst_notification_host.moc"
