// The navigator: pages pushed and awaited, popped with results, Escape, the
// home page, and waits that end when the window goes.
#include "navigator.h"

#include "core/async.h"
#include "core/widgets/icon_action.h"

#include "fake_clock.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QTest>

using namespace kiv;

// Needed so std::optional<QString> can be used as a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Held through a shared_ptr so the coroutine and the test can each keep it alive, whichever
// finishes first.
struct Outcome
{
    bool done = false;
    std::optional<QString> value;
};

QCoro::Task<> pushInto(Navigator *nav, QWidget *page, QString title, std::shared_ptr<Outcome> out)
{
    // done is set only after push's wait ends, so a false done proves the page is still being
    // awaited.
    out->value = co_await nav->push(page, title);
    out->done = true;
}

QCoro::Task<> waitInto(std::shared_ptr<test::FakeClock> clock, std::shared_ptr<Outcome> out)
{
    const bool there = co_await Navigator::waitForCurrent(clock);
    // The bool is mapped to the strings used in the data table so both rows can be compared
    // directly.
    out->value = there ? QStringLiteral("there") : QStringLiteral("absent");
    out->done = true;
}

// Several rounds let work queued during one round, such as a resumed coroutine, run in the next.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestNavigator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void closingEndsTheWait_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::newRow("popped with a result") << "pop" << std::optional<QString>(QStringLiteral("added"));
        QTest::newRow("back button") << "back" << std::optional<QString>();
        QTest::newRow("Escape") << "escape" << std::optional<QString>();
        QTest::newRow("page deleted by its owner") << "delete" << std::optional<QString>();
        QTest::newRow("window torn down") << "teardown" << std::optional<QString>();
    }

    void closingEndsTheWait()
    {
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, result);
        // Allocated on the heap because the teardown row deletes the navigator in the middle of
        // the test.
        auto *nav = new Navigator;
        auto *home = new QLabel(QStringLiteral("home"));
        nav->setHome(home);
        nav->resize(400, 300);
        nav->show();
        auto out = std::make_shared<Outcome>();
        // A QPointer lets the delete row remove the page while later code sees it as null rather
        // than dangling.
        QPointer<QWidget> page = new QLabel(QStringLiteral("page"));
        fireAndForget(pushInto(nav, page, QStringLiteral("Страница"), out), "test");
        settle();
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->topPage(), page.data());
        QVERIFY(nav->frameOf(page));
        QCOMPARE(nav->frameOf(page)->title(), QStringLiteral("Страница"));
        QVERIFY(!out->done);
        // Every closing route must end the wait; only pop passes a value, and the others give an
        // empty optional.
        if (how == QLatin1String("pop")) {
            nav->pop(QStringLiteral("added"));
        } else if (how == QLatin1String("back")) {
            QTest::mouseClick(nav->frameOf(page)->findChild<IconAction *>(QStringLiteral("pageBack")), Qt::LeftButton);
        } else if (how == QLatin1String("escape")) {
            // The window is activated and the page focused so the Escape key press reaches the
            // page.
            nav->activateWindow();
            page->setFocus();
            QTest::keyClick(page, Qt::Key_Escape);
        } else if (how == QLatin1String("delete")) {
            delete page;
        } else {
            delete nav;
            nav = nullptr;
        }
        settle();
        QVERIFY(out->done);
        QCOMPARE(out->value, result);
        if (nav) {
            // Once the pushed page closes, the stack is empty and the home page is shown again.
            QCOMPARE(nav->depth(), 0);
            QCOMPARE(nav->topPage(), nullptr);
            QVERIFY(home->isVisible());
            delete nav;
        }
    }

    void homeIsNeverPopped()
    {
        Navigator nav;
        auto *home = new QLabel(QStringLiteral("home"));
        nav.setHome(home);
        nav.resize(400, 300);
        nav.show();
        // Popping with nothing pushed, Escape on the bare navigator, and popPage on the home page
        // must all leave home in place; popPage reports false.
        nav.pop(QStringLiteral("x"));
        QTest::keyClick(&nav, Qt::Key_Escape);
        QVERIFY(!nav.popPage(home));
        settle();
        QCOMPARE(nav.home(), home);
        QVERIFY(home->isVisible());
    }

    void poppingAPageTakesThoseAboveIt()
    {
        Navigator nav;
        nav.setHome(new QLabel(QStringLiteral("home")));
        auto first = std::make_shared<Outcome>();
        auto second = std::make_shared<Outcome>();
        auto *a = new QLabel(QStringLiteral("a"));
        auto *b = new QLabel(QStringLiteral("b"));
        fireAndForget(pushInto(&nav, a, QStringLiteral("A"), first), "test");
        fireAndForget(pushInto(&nav, b, QStringLiteral("B"), second), "test");
        // push registers the page at once, before any event processing, so the depth is already 2.
        QCOMPARE(nav.depth(), 2);
        // Popping the lower page also removes the page above it: a gets the given result and b
        // ends with an empty optional.
        QVERIFY(nav.popPage(a, QStringLiteral("done")));
        settle();
        QCOMPARE(nav.depth(), 0);
        QVERIFY(first->done && second->done);
        QCOMPARE(first->value, std::optional<QString>(QStringLiteral("done")));
        QCOMPARE(second->value, std::optional<QString>());
    }

    void waitForTheNavigator_data()
    {
        QTest::addColumn<int>("appearsAfterMs"); // -1: never
        QTest::addColumn<QString>("outcome");
        QTest::newRow("already there") << 0 << "there";
        QTest::newRow("after 2.5 s") << 2500 << "there";
        QTest::newRow("never") << -1 << "absent";
    }

    void waitForTheNavigator()
    {
        QFETCH(int, appearsAfterMs);
        QFETCH(QString, outcome);
        auto clock = std::make_shared<test::FakeClock>();
        Navigator nav;
        nav.show();
        // A delay of 0 means the navigator is current before the wait starts; otherwise it is
        // cleared first.
        Navigator::setCurrent(appearsAfterMs == 0 ? &nav : nullptr);
        auto out = std::make_shared<Outcome>();
        fireAndForget(waitInto(clock, out), "test");
        // Fake time advances in 100 ms steps up to 3500 ms; the appearing row sets the navigator
        // current at 2500 ms, and the never row must give up within that span.
        for (int t = 0; t < 3500 && !out->done; t += 100) {
            if (appearsAfterMs > 0 && t >= appearsAfterMs)
                Navigator::setCurrent(&nav);
            clock->advance(100);
            settle();
        }
        QVERIFY(out->done);
        QCOMPARE(*out->value, outcome);
        // The current navigator is global, so it is reset here to keep it from reaching later
        // tests.
        Navigator::setCurrent(nullptr);
    }
};

// Widgets are created, so the full application object is needed.
QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
