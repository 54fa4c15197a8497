// Work in pieces: one piece per turn of the loop, in the order queued.
#include "core/async.h"
#include "core/later_turn.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QStringList>
#include <QTest>

#include <memory>

using namespace kiv;

namespace {

QCoro::Task<> inPieces(std::shared_ptr<QStringList> log, QString name, int pieces)
{
    for (int i = 0; i < pieces; ++i) {
        co_await laterTurn();
        *log << name + QString::number(i);
    }
}

} // namespace

class TestLaterTurn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each piece's posted work runs before the next piece: the loop returns
    // between two pieces, whoever queued them.
    void onePiecePerTurnInOrder()
    {
        QStringList log;
        QObject owner;
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            runOnLaterTurn(&owner, [&log, name] {
                log << name;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&log, name] { log << name + QStringLiteral("-posted"); },
                    Qt::QueuedConnection);
                if (name == QLatin1String("a"))
                    runOnLaterTurn(nullptr, [&log] { log << QStringLiteral("queued by a"); });
            });
        }
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log.size(), 7);
        QCOMPARE(log, (QStringList{QStringLiteral("a"), QStringLiteral("a-posted"), QStringLiteral("b"),
                                   QStringLiteral("b-posted"), QStringLiteral("c"), QStringLiteral("c-posted"),
                                   QStringLiteral("queued by a")}));
    }

    // A piece whose object is gone is skipped; the pieces after it still run.
    void pieceOfAGoneObjectIsDropped()
    {
        QStringList log;
        auto gone = std::make_unique<QObject>();
        QObject kept;
        runOnLaterTurn(gone.get(), [&log] { log << QStringLiteral("gone"); });
        runOnLaterTurn(&kept, [&log] { log << QStringLiteral("kept"); });
        gone.reset();
        QTRY_COMPARE(log, QStringList{QStringLiteral("kept")});
        QTest::qWait(20);
        QCOMPARE(log, QStringList{QStringLiteral("kept")});
    }

    // Two coroutines waiting for later turns take them in turn.
    void waitingCoroutinesInterleave()
    {
        auto log = std::make_shared<QStringList>();
        fireAndForget(inPieces(log, QStringLiteral("x"), 3), "pieces");
        fireAndForget(inPieces(log, QStringLiteral("y"), 2), "pieces");
        QVERIFY(log->isEmpty());
        QTRY_COMPARE(log->size(), 5);
        QCOMPARE(*log, (QStringList{QStringLiteral("x0"), QStringLiteral("y0"), QStringLiteral("x1"),
                                    QStringLiteral("y1"), QStringLiteral("x2")}));
    }
};

QTEST_MAIN(TestLaterTurn)
#include "tst_later_turn.moc"
