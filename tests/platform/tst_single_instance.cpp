/*
 * These tests cover platform::SingleInstance: a first instance claims a key, and a second instance
 * with the same key fails to claim it and wakes the first through raiseFirst, which the first
 * reports as raiseRequested. Before each test, init points XDG_RUNTIME_DIR at one temporary folder
 * that lives as long as the test object, so every socket the tests make lands in that folder.
 * Other tests check that a leftover socket file is replaced and removed, that the lock is freed
 * when its holder is destroyed, how the link handoff file is written, and the private folder used
 * when no runtime folder is set.
 */
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kiv;

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

private Q_SLOTS:
    // init runs before every test function, so the variable is set again after
    // privateTempFolderWithoutRuntimeDir unsets it.
    void init() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())); }

    void secondAcquireFailsAndRaisesFirst()
    {
        platform::SingleInstance first(QStringLiteral("kiv-test-instance"));
        QVERIFY(first.acquire());
        // Both instances live in this one thread, so the first handles the connection only while
        // raised.wait(2000) runs the event loop.
        QSignalSpy raised(&first, &platform::SingleInstance::raiseRequested);

        platform::SingleInstance second(QStringLiteral("kiv-test-instance"));
        QVERIFY(!second.acquire());
        // raiseFirst is expected to return true here because the first instance was already
        // listening after acquire.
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
        // raiseFirst runs on another thread because it must keep trying until the first listens,
        // while this thread stays free to call serve and run the event loop that delivers
        // raiseRequested.
        auto reached = std::async(std::launch::async, [&second] { return second.raiseFirst(); });
        // The 50 ms wait lets the other thread start connecting before the first begins to serve,
        // which is the ordering this test covers.
        QTest::qWait(50);
        first.serve();
        QVERIFY(raised.wait(5000));
        // get joins the worker thread and yields raiseFirst's result, so second is not destroyed
        // while the lambda still uses it by reference.
        QVERIFY(reached.get());
    }

    // A crashed first instance leaves its socket behind (a bound socket no one
    // listens on, or any other file): the next first instance replaces it,
    // only its user may connect, and the file goes with the instance.
    void staleSocketIsReplaced_data()
    {
        QTest::addColumn<bool>("deadSocket");
        QTest::newRow("dead socket") << true;
        QTest::newRow("plain file") << false;
    }

    void staleSocketIsReplaced()
    {
        QFETCH(bool, deadSocket);
        const QString key = QStringLiteral("kiv-test-stale");
        // This is the path at which the test expects SingleInstance to place its socket: the user
        // temp folder, then the key, then ".sock".
        const QByteArray path =
            QFile::encodeName(platform::userTempDir() + QLatin1Char('/') + key + QStringLiteral(".sock"));
        if (deadSocket) {
            // Binding creates the socket file, and closing without listen or unlink leaves a
            // socket file that nobody accepts on.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // qstrncpy stops at the size of sun_path and always ends the string with a null byte.
            qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
        } else {
            QFile f(QFile::decodeName(path));
            // Opening for writing creates an empty regular file at the socket path.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            platform::SingleInstance first(key);
            QVERIFY(first.acquire());
            QSignalSpy raised(&first, &platform::SingleInstance::raiseRequested);
            struct stat st;
            QCOMPARE(::stat(path.constData(), &st), 0);
            QVERIFY(S_ISSOCK(st.st_mode));
            // The mask 077 keeps the group and other permission bits, which must all be clear.
            QCOMPARE(int(st.st_mode & 077), 0);

            platform::SingleInstance second(key);
            QVERIFY(!second.claim());
            QVERIFY(second.raiseFirst());
            QVERIFY(raised.wait(2000));
        }
        // Leaving the block destroys both instances, and the socket file must go with them.
        QVERIFY(!QFile::exists(QFile::decodeName(path)));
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
        // The non-ASCII host checks that the link is written as UTF-8.
        const QString link = QStringLiteral("kiv://connect/Сервер?k=1");
        QVERIFY(platform::writeLinkHandoff(QStringLiteral("earlier")));
        // Writing a second link after "earlier" and comparing the whole file proves that the
        // second write replaces the first and does not append to it.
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
        // The mask 0777 keeps all permission bits, so only owner read, write and execute may be
        // set.
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
