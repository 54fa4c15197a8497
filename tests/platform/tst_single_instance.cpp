#include "platform/single_instance.h"
#include "platform/user_dirs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <sys/stat.h>

using namespace kiv;

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

private Q_SLOTS:
    void init() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())); }

    void secondAcquireFailsAndRaisesFirst()
    {
        platform::SingleInstance first(QStringLiteral("kiv-test-instance"));
        QVERIFY(first.acquire());
        QSignalSpy raised(&first, &platform::SingleInstance::raiseRequested);

        platform::SingleInstance second(QStringLiteral("kiv-test-instance"));
        QVERIFY(!second.acquire());
        QVERIFY(second.raiseFirst());
        QVERIFY(raised.wait(2000));
    }

    // The first instance decides before its window and listens after it: a
    // second start in between still reaches it.
    void secondReachesAFirstThatListensLater()
    {
        platform::SingleInstance first(QStringLiteral("kiv-test-later"));
        QVERIFY(first.claim());
        QSignalSpy raised(&first, &platform::SingleInstance::raiseRequested);

        platform::SingleInstance second(QStringLiteral("kiv-test-later"));
        QVERIFY(!second.claim());
        auto reached = std::async(std::launch::async, [&second] { return second.raiseFirst(); });
        QTest::qWait(50);
        first.serve();
        QVERIFY(raised.wait(5000));
        QVERIFY(reached.get());
    }

    void lockIsFreedWithItsHolder()
    {
        {
            platform::SingleInstance first(QStringLiteral("kiv-test-free"));
            QVERIFY(first.acquire());
        }
        platform::SingleInstance again(QStringLiteral("kiv-test-free"));
        QVERIFY(again.acquire());
    }

    void linkFileHoldsExactlyTheLink()
    {
        const QString link = QStringLiteral("kiv://connect/Сервер?k=1");
        QVERIFY(platform::writeLinkHandoff(QStringLiteral("earlier")));
        QVERIFY(platform::writeLinkHandoff(link));
        QFile f(platform::linkHandoffPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), link.toUtf8());
        QCOMPARE(int(f.permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
    }

    // /tmp is shared: without a runtime folder we make a 0700 folder of our own.
    void privateTempFolderWithoutRuntimeDir()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        const QString dir = platform::userTempDir();
        QVERIFY(!dir.isEmpty());
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
