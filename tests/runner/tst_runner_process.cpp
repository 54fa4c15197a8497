// kiv-test: xvfb serial
// The real kiv executable on a real X server: single instance and link hand-off.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestRunnerProcess : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;
    QProcess m_first;

    QProcessEnvironment env() const
    {
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        e.insert(QStringLiteral("KIV_INSTANCE_KEY"), QStringLiteral("kiv-process-test"));
        // A bus that answers no one. With none named, the D-Bus library starts
        // one for the program by forking, and a child forked from a sanitized
        // process can hang for good in the sanitizer's allocator.
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + m_runtime.path() + QStringLiteral("/no-bus"));
        return e;
    }
    static QString kiv() { return QStringLiteral(KIV_BINARY_ROOT "/src/runner/kiv"); }
    QString linkFile() const { return m_runtime.path() + QStringLiteral("/kiv-link.txt"); }

    int runSecond(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(kiv(), args);
        if (!p.waitForFinished(20000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_first.setProcessEnvironment(env());
        m_first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_first.start(kiv(), {QStringLiteral("kiv://connect")});
        QVERIFY(m_first.waitForStarted());
        // The first instance is up once its socket exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_runtime.path() + QStringLiteral("/kiv-process-test.sock")), 20000);
    }

    void cleanupTestCase()
    {
        m_first.terminate();
        if (!m_first.waitForFinished(5000))
            m_first.kill();
    }

    void cleanup() { QFile::remove(linkFile()); }

    void secondStartWithoutArgumentsWritesNothing()
    {
        QCOMPARE(runSecond({}), 0);
        QVERIFY(!QFile::exists(linkFile()));
        QCOMPARE(m_first.state(), QProcess::Running);
    }

    void secondStartHandsOverOnlyTheFirstArgument()
    {
        QCOMPARE(runSecond({QStringLiteral("kiv://import/ссылка"), QStringLiteral("second")}), 0);
        QFile f(linkFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QStringLiteral("kiv://import/ссылка").toUtf8());
        QCOMPARE(m_first.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestRunnerProcess)
#include "tst_runner_process.moc"
