#include "core/notifications/notification_service.h"
#include "fake_clock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kiv;

class TestNotificationService : public QObject
{
    Q_OBJECT

    std::shared_ptr<test::FakeClock> clock;
    std::unique_ptr<NotificationService> service;

    // Sleepers resume through queued signals.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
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
    }
    void cleanup()
    {
        service.reset();
        // Let every pending sleep end so no coroutine outlives the test.
        advance(60'000);
    }

    void hidesAfterItsDuration_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("withLabel");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<qint64>("lasts");
        QTest::newRow("success") << int(NotificationKind::success) << false << false << qint64(3000);
        QTest::newRow("warning") << int(NotificationKind::warning) << false << false << qint64(3000);
        QTest::newRow("warning with label") << int(NotificationKind::warning) << true << true << qint64(6000);
        QTest::newRow("error with label") << int(NotificationKind::error) << true << true << qint64(6000);
        QTest::newRow("error with label, no action") << int(NotificationKind::error) << true << false << qint64(6000);
        QTest::newRow("error with action, no label") << int(NotificationKind::error) << false << true << qint64(3000);
    }
    void hidesAfterItsDuration()
    {
        QFETCH(int, kind);
        QFETCH(bool, withLabel);
        QFETCH(bool, withAction);
        QFETCH(qint64, lasts);
        const auto label = withLabel ? std::optional<QString>(QStringLiteral("Повторить")) : std::nullopt;
        std::function<void()> action;
        if (withAction)
            action = [] {};
        switch (NotificationKind(kind)) {
        case NotificationKind::success:
            service->success(QStringLiteral("a"));
            break;
        case NotificationKind::warning:
            service->warning(QStringLiteral("a"), label, action);
            break;
        case NotificationKind::error:
            service->error(QStringLiteral("a"), label, action);
            break;
        }
        QVERIFY(service->current());
        QCOMPARE(int(service->current()->kind()), kind);
        QSignalSpy spy(service.get(), &NotificationService::changed);
        advance(lasts - 1);
        QVERIFY(service->current());
        QCOMPARE(spy.count(), 0);
        advance(1);
        QVERIFY(!service->current());
        QCOMPARE(spy.count(), 1);
        QVERIFY(!service->hideTimerRunning());
    }

    void newNoticeReplacesAndKeepsItsOwnTime()
    {
        QSignalSpy spy(service.get(), &NotificationService::changed);
        service->error(QStringLiteral("first"), QStringLiteral("Повторить"), [] {});
        advance(5000);
        service->success(QStringLiteral("second"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(service->current()->message(), QStringLiteral("second"));
        // The first notice's timer (due at 6 s) must not hide the second.
        advance(2000);
        QVERIFY(service->current());
        QCOMPARE(service->current()->message(), QStringLiteral("second"));
        advance(1000);
        QVERIFY(!service->current());
        QCOMPARE(spy.count(), 3);
    }

    void sameTextTwiceGivesTwoNotices()
    {
        service->success(QStringLiteral("same"));
        const auto first = service->current();
        service->success(QStringLiteral("same"));
        QVERIFY(service->current() != first);
    }

    void hideWithoutNoticeNotifiesNobody()
    {
        QSignalSpy spy(service.get(), &NotificationService::changed);
        service->hide();
        QCOMPARE(spy.count(), 0);
        service->success(QStringLiteral("x"));
        service->hide();
        service->hide();
        QCOMPARE(spy.count(), 2);
    }

    void earlyHideCancelsTheTimer()
    {
        service->success(QStringLiteral("x"));
        advance(1000);
        service->hide();
        QVERIFY(!service->hideTimerRunning());
        QSignalSpy spy(service.get(), &NotificationService::changed);
        // A notice shown later is not cut short by the old timer.
        advance(1500);
        service->success(QStringLiteral("y"));
        advance(1000);
        QVERIFY(service->current());
        QCOMPARE(spy.count(), 1);
    }

    void disposeDropsListenersAndTimer()
    {
        service->success(QStringLiteral("x"));
        QSignalSpy spy(service.get(), &NotificationService::changed);
        service->dispose();
        QVERIFY(!service->hideTimerRunning());
        advance(10'000);
        QVERIFY(service->current()); // the cancelled timer hides nothing
        service->hide();
        QCOMPARE(spy.count(), 0);
    }

    void destroyedServiceIsNotTouchedByItsTimer()
    {
        service->success(QStringLiteral("x"));
        service.reset();
        advance(10'000); // would be a use after free under ASan
    }

    void realClockTimerEndsWithTheService()
    {
        // Nothing of a pending hide may outlive the service (LeakSanitizer
        // checks at exit), and its timer must not fire into a dead service.
        auto real = std::make_unique<NotificationService>(systemClock());
        real->success(QStringLiteral("x"));
        QVERIFY(real->hideTimerRunning());
        real.reset();
        QTest::qWait(10);
    }
};

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notification_service.moc"
