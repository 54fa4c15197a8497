// Without its module the keychain answers every request with a failure at
// once, and says why in the log only once.
#include "core/storage/keychain_thread.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;

class TestKeychainModule : public QObject
{
    Q_OBJECT
    QTemporaryDir m_empty;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_empty.isValid());
        qputenv("KIV_KEYCHAIN_MODULE_DIR", QFile::encodeName(m_empty.path()));
    }

    void requestsFailWithoutTheModule_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    void requestsFailWithoutTheModule()
    {
        QFETCH(bool, writing);
        static bool first = true;
        if (first)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("keychain module could not be loaded: .*not found")));
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral("keychain module")));
        first = false;
        QFuture<keychain::Answer> answer =
            writing ? keychain::write(QStringLiteral("kiv-test"), QStringLiteral("entry"), QByteArrayLiteral("secret"))
                    : keychain::read(QStringLiteral("kiv-test"), QStringLiteral("entry"));
        QVERIFY(answer.isFinished());
        QCOMPARE(answer.resultCount(), 1);
        const keychain::Answer a = answer.result();
        QVERIFY(!a.ok);
        // A missing module is not a missing entry: nothing may be made anew.
        QVERIFY(!a.notFound);
        QVERIFY(!a.error.isEmpty());
        QVERIFY(a.data.isEmpty());
    }

    // With no keychain nothing will load: what waits for it runs at once.
    void afterStartsRunsAtOnceWithoutTheModule()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("keychain module")));
        bool ran = false;
        keychain::afterStarts([&ran] { ran = true; });
        QVERIFY(ran);
    }
};

QTEST_GUILESS_MAIN(TestKeychainModule)
#include "tst_keychain_module.moc"
