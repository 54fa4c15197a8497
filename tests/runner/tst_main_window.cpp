// The main window's close, tray and exit rules, driven through a recording
// notification area (the platform's tray is replaced, the window is real).
#include "platform/notification_area.h"
#include "runner/first_frame.h"
#include "runner/main_window.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

using namespace kiv;

namespace {

class RecordingTray final : public platform::NotificationArea
{
public:
    bool host = true;
    bool accept = true;
    int adds = 0;
    int removes = 0;
    bool shown = false;

    bool hostAvailable() const override { return host; }
    bool addIcon() override
    {
        ++adds;
        shown = accept;
        return accept;
    }
    void removeIcon() override
    {
        ++removes;
        shown = false;
    }
    bool iconShown() const override { return shown; }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The work that follows the first frame runs once: after the paint, or
    // after the fallback when the window is never painted.
    void workFollowsTheFirstFrame_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("fallbackMs");
        QTest::newRow("after the paint") << true << 60000;
        QTest::newRow("never painted") << false << 0;
    }

    void workFollowsTheFirstFrame()
    {
        QFETCH(bool, shown);
        QFETCH(int, fallbackMs);
        QWidget window;
        window.resize(200, 100);
        auto *child = new QWidget(&window);
        child->setAutoFillBackground(true);
        child->resize(200, 100);
        int runs = 0;
        bool paintedFirst = false;
        runner::afterFirstFrame(
            &window,
            [&] {
                ++runs;
                paintedFirst = window.isVisible();
            },
            fallbackMs);
        QCoreApplication::processEvents();
        if (shown) {
            QCOMPARE(runs, 0);
            window.show();
        }
        QTRY_COMPARE(runs, 1);
        QCOMPARE(paintedFirst, shown);
        window.show();
        window.repaint();
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    // Before the tray exists a close cannot hide to it.
    void closeBeforeTheTrayMinimisesThenTrayTakesOver()
    {
        runner::MainWindow w(nullptr, {});
        w.show();
        QVERIFY(!w.close());
        QVERIFY(w.isMinimized());
        RecordingTray tray;
        w.setTray(&tray);
        w.bringToFront();
        QVERIFY(!w.close());
        QVERIFY(w.isHidden());
        QCOMPARE(tray.adds, 1);
        bool exited = false;
        runner::MainWindow quitting(nullptr, [&] { exited = true; });
        quitting.setTray(&tray);
        Q_EMIT tray.exitRequested();
        QVERIFY(exited);
    }

    void createdAtOriginAndSize()
    {
        RecordingTray tray;
        runner::MainWindow w(&tray, {});
        QCOMPARE(w.windowTitle(), QStringLiteral("kiv"));
        QCOMPARE(w.geometry(), QRect(10, 10, 1120, 720));
    }

    // Tray host present (Windows, and Linux desktops with a tray).
    void firstCloseAddsOneIconAndHides()
    {
        RecordingTray tray;
        runner::MainWindow w(&tray, {});
        w.show();
        QVERIFY(!w.close());
        QVERIFY(w.isHidden());
        QCOMPARE(tray.adds, 1);
        w.show();
        w.close();
        QVERIFY(w.isHidden());
        QCOMPARE(tray.adds, 1);
        QVERIFY(w.iconAdded());
    }

    // Windows rule: the icon is refused, the window hides all the same and the
    // next close tries again.
    void refusedIconIsRetried()
    {
        RecordingTray tray;
        tray.accept = false;
        runner::MainWindow w(&tray, {});
        w.show();
        w.close();
        QVERIFY(w.isHidden());
        QCOMPARE(tray.adds, 1);
        w.show();
        w.close();
        QCOMPARE(tray.adds, 2);
        QVERIFY(!w.iconAdded());
    }

    // Linux layer without a tray host: minimise instead of hiding.
    void noTrayHostMinimises()
    {
        RecordingTray tray;
        tray.host = false;
        tray.accept = false;
        runner::MainWindow w(&tray, {});
        w.show();
        w.close();
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
    }

    void openBringsBack()
    {
        RecordingTray tray;
        runner::MainWindow w(&tray, {});
        w.show();
        w.close();
        QVERIFY(w.isHidden());
        Q_EMIT tray.openRequested();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
    }

    void exitRemovesIconAndAsksTheApp()
    {
        RecordingTray tray;
        int exits = 0;
        runner::MainWindow w(&tray, [&] { ++exits; });
        w.show();
        w.close();
        Q_EMIT tray.exitRequested();
        QCOMPARE(exits, 1);
        QCOMPARE(tray.removes, 1);
        QVERIFY(!w.iconAdded());
    }

    // "Exit" while hidden reaches the app's entry point, which ends the loop with 0.
    void exitEndsTheLoopWithZero()
    {
        RecordingTray tray;
        runner::MainWindow w(&tray, [] { QCoreApplication::exit(0); });
        w.show();
        w.close();
        QTimer::singleShot(0, &tray, [&] { Q_EMIT tray.exitRequested(); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
