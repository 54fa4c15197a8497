#include "core/notifications/notification_service.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/prompts.h"
#include "core/widgets/toast.h"
#include "fake_clock.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace kiv;

namespace {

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
    std::unique_ptr<NotificationService> service;
    std::unique_ptr<QWidget> window;
    NotificationHost *host = nullptr;
    QWidget *page = nullptr;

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
        window->resize(1120, 720);
        page = new QWidget;
        host = new NotificationHost(service.get(), page, window.get());
        host->setGeometry(window->rect());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        window.reset();
        service.reset();
        advance(60'000);
    }

    void bannerFollowsTheService()
    {
        QVERIFY(!host->currentBanner());
        service->success(QStringLiteral("Подписка обновлена"));
        NoticeBanner *banner = host->currentBanner();
        QVERIFY(banner);
        QCOMPARE(banner->notice()->message(), QStringLiteral("Подписка обновлена"));
        QCOMPARE(banner->width(), NoticeBanner::kMaxWidth);
        QCOMPARE(banner->x(), (1120 - NoticeBanner::kMaxWidth) / 2);
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);

        // A narrow window keeps 12 on each side.
        window->resize(400, 720);
        host->resize(400, 720);
        QCOMPARE(banner->width(), 400 - 2 * NoticeBanner::kSideMargin);

        QPointer<NoticeBanner> gone = banner;
        advance(NotificationService::kShortMs);
        QVERIFY(!host->currentBanner());
        QVERIFY(gone && gone->isLeaving());
        QTRY_VERIFY(!gone); // removed once it has animated out
    }

    void sameTextAnimatesAFreshBanner()
    {
        service->warning(QStringLiteral("same"));
        QPointer<NoticeBanner> first = host->currentBanner();
        service->warning(QStringLiteral("same"));
        QVERIFY(host->currentBanner() != first);
        QVERIFY(first && first->isLeaving());
        QVERIFY(!host->currentBanner()->isLeaving());
    }

    void noticeStaysAboveAnOpenDialog()
    {
        service->error(QStringLiteral("before"));
        auto task = confirm(page, QStringLiteral("Удалить?"), QString(), QStringLiteral("Удалить"));
        auto *dialog = host->findChild<AppDialog *>();
        QVERIFY(dialog);
        settle();
        const auto order = [&](QWidget *w) { return host->children().indexOf(w); };
        QVERIFY(order(host->currentBanner()) > order(dialog));
        // A notice posted while the dialog is open is on top as well, and takes the clicks.
        service->error(QStringLiteral("while open"));
        settle();
        NoticeBanner *banner = host->currentBanner();
        QVERIFY(order(banner) > order(dialog));
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        QCOMPARE(host->childAt(banner->geometry().center()), banner);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(QCoro::waitFor(std::move(task)), false);
    }

    void actionHidesFirstThenRuns()
    {
        bool ran = false;
        bool hiddenWhenRun = false;
        service->error(QStringLiteral("Ошибка"), QStringLiteral("Повторить"), [&] {
            ran = true;
            hiddenWhenRun = !service->current();
        });
        NoticeBanner *banner = host->currentBanner();
        QTRY_COMPARE(banner->y(), NoticeBanner::kTop);
        const QRect action = banner->actionRect();
        QVERIFY(!action.isEmpty());
        QTest::mouseClick(banner, Qt::LeftButton, {}, action.center());
        QVERIFY(ran);
        QVERIFY(hiddenWhenRun);
        QVERIFY(!service->hideTimerRunning());
    }

    void labelWithoutActionOnlyHides()
    {
        service->warning(QStringLiteral("w"), QStringLiteral("Ок"));
        NoticeBanner *banner = host->currentBanner();
        QTest::mouseClick(banner, Qt::LeftButton, {}, banner->actionRect().center());
        QVERIFY(!service->current());
    }

    void tapOnMessageDoesNotHide()
    {
        service->warning(QStringLiteral("w"), QStringLiteral("Ок"), [] {});
        NoticeBanner *banner = host->currentBanner();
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
        auto *deep = new QWidget(new QWidget(page));
        toast(deep, QStringLiteral("Скопировано"));
        QVERIFY(service->current());
        QCOMPARE(service->current()->kind(), NotificationKind::success);
        QVERIFY(!service->current()->actionLabel());
        toast(deep, QStringLiteral("Не удалось"), true);
        QCOMPARE(service->current()->kind(), NotificationKind::error);
        QCOMPARE(service->current()->message(), QStringLiteral("Не удалось"));

        // Outside any host nothing happens.
        QWidget stray;
        toast(&stray, QStringLiteral("x"));
        QCOMPARE(service->current()->message(), QStringLiteral("Не удалось"));
    }

    void pageIsReplaceableAndNeverNull()
    {
        NotificationHost bare(service.get());
        QVERIFY(bare.content());
        auto *next = new QWidget;
        bare.setContent(next);
        QCOMPARE(bare.content(), next);
    }
};

QTEST_MAIN(TestNotificationHost)
#include "tst_notification_host.moc"
