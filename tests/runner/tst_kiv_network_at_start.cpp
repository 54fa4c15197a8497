// kiv-test: xvfb serial
// The real kiv, started without data: its window comes up and stays up
// without the network module or Qt Network loaded; they load on first use.
#include "inspection_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestKivNetworkAtStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_kiv;

    QString inspectSocket() const { return m_home.filePath(QStringLiteral("inspect.sock")); }

    // The window's texts through the test build's inspection channel; empty
    // until the window is up.
    QByteArray texts() { return askInspection(inspectSocket(), "texts"); }

    QByteArray maps() const
    {
        QFile f(QStringLiteral("/proc/%1/maps").arg(m_kiv.processId()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        auto env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), m_home.path());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = m_home.filePath(QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(QString::fromLatin1(name), dir);
        }
        env.insert(QStringLiteral("KIV_INSTANCE_KEY"), QStringLiteral("kiv-network-at-start"));
        env.insert(QStringLiteral("KIV_INSPECT_SOCKET"), inspectSocket());
        // A bus that answers no one, so the D-Bus library forks no bus of its own.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("no-bus")));
        m_kiv.setProcessEnvironment(env);
        m_kiv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_kiv.start(QStringLiteral(KIV_BINARY_ROOT "/src/runner/kiv"), {});
        QVERIFY(m_kiv.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(texts().startsWith('[') && texts() != "[]", 30000);
    }

    void cleanupTestCase()
    {
        m_kiv.terminate();
        if (!m_kiv.waitForFinished(5000))
            m_kiv.kill();
    }

    void windowUpWithoutNetwork()
    {
        // Work the start defers to later turns of the loop has had its turn.
        QTest::qWait(2000);
        QCOMPARE(m_kiv.state(), QProcess::Running);
        const QByteArray mapped = maps();
        QVERIFY(mapped.contains("/kiv\n"));
        QVERIFY2(!mapped.contains("kiv_network"), "the network module is loaded");
        QVERIFY2(!mapped.contains("libQCoro6Network"), "QCoro's network part is loaded");
        // Nothing is stored, so nothing asks the keychain.
        QVERIFY2(!mapped.contains("kiv_keychain"), "the keychain module is loaded");
        QVERIFY2(!mapped.contains("libqt6keychain"), "QtKeychain is loaded");
        // Nor does anything read YAML.
        QVERIFY2(!mapped.contains("kiv_yaml"), "the YAML module is loaded");
        QVERIFY2(!mapped.contains("libyaml-cpp"), "yaml-cpp is loaded");
#ifndef KIV_TEST_BUILD
        // A test build's inspection channel itself is a QLocalServer.
        QVERIFY2(!mapped.contains("libQt6Network"), "Qt Network is loaded");
#endif
    }
};

QTEST_GUILESS_MAIN(TestKivNetworkAtStart)
#include "tst_kiv_network_at_start.moc"
