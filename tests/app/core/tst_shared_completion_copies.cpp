/*
 * Checks that a SharedCompletion hands its value to every waiter. Two join tasks made before
 * complete() and two made after it all return the same text, each run to its end by test::run.
 */
#include "core/async.h"

#include "wait_task.h"

#include <QTest>

using namespace kiv;

namespace {

// Takes the completion by value; the copy still sees the completion made on the original.
QCoro::Task<QString> join(SharedCompletion<QString> c)
{
    co_return co_await c.wait();
}

} // namespace

class TestSharedCompletionCopies : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every awaiter, early or late, gets the whole value.
    void everyAwaiterGetsTheValue()
    {
        SharedCompletion<QString> c;
        auto first = join(c);
        auto second = join(c);
        c.complete(QStringLiteral("value"));
        QCOMPARE(test::run(std::move(first)), QStringLiteral("value"));
        QCOMPARE(test::run(std::move(second)), QStringLiteral("value"));
        QCOMPARE(test::run(join(c)), QStringLiteral("value"));
        QCOMPARE(test::run(join(c)), QStringLiteral("value"));
    }
};

QTEST_GUILESS_MAIN(TestSharedCompletionCopies)
#include "tst_shared_completion_copies.moc"
