// Without the network module every caller fails as it would without a
// network, the program says so once, and the loader names the reason for
// each folder it looked in. The callers' own tests run with the module.
#include "app_controller.h"
#include "core/net/network_module.h"
#include "core/net/network_module_loader.h"
#include "core/vpn/delay_probe.h"
#include "core/vpn/loopback_http.h"
#include "features/subscription/data/handoff/lan_endpoint.h"
#include "features/subscription/data/handoff/local_address.h"

#include <QCoro/QCoroTask>

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;

namespace {

enum class Caller { latency, reachable, loopbackRead, freePort, proxiedFetch, interfaces, lanEndpoint };

} // namespace

Q_DECLARE_METATYPE(Caller)

class TestNetworkModule : public QObject
{
    Q_OBJECT

    QTemporaryDir m_empty;
    QTemporaryDir m_folders;
    // Answers any request with 200, as a core's listener or a proxy would:
    // whatever fails against it failed for want of the module.
    QTcpServer m_answering;

    QString folderWith(const QString &name, const QByteArray &bytes)
    {
        const QString folder = m_folders.filePath(name);
        QDir().mkpath(folder);
        QFile f(QDir(folder).filePath(net::networkModuleFile()));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return folder;
    }

    static QString buildFolder() { return QStringLiteral(KIV_BINARY_ROOT "/src/runner"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_empty.isValid());
        QVERIFY(m_folders.isValid());
        qputenv("KIV_NETWORK_MODULE_DIR", QFile::encodeName(m_empty.path()));
        QVERIFY(m_answering.listen(QHostAddress::LocalHost));
        connect(&m_answering, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_answering.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->peek(s->bytesAvailable()).contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("network module could not be loaded: .*not found")));
        QVERIFY(!net::networkModule());
    }

    // Said once: no later use writes to the log again.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("network module"))); }

    void callersFailAsWithoutNetwork_data()
    {
        QTest::addColumn<Caller>("caller");
        QTest::newRow("latency probe") << Caller::latency;
        QTest::newRow("core listener open") << Caller::reachable;
        QTest::newRow("core listener read") << Caller::loopbackRead;
        QTest::newRow("free loopback port") << Caller::freePort;
        QTest::newRow("delay through a proxy") << Caller::proxiedFetch;
        QTest::newRow("local interfaces") << Caller::interfaces;
        QTest::newRow("hand-off endpoint") << Caller::lanEndpoint;
    }

    void callersFailAsWithoutNetwork()
    {
        QFETCH(Caller, caller);
        const quint16 port = m_answering.serverPort();
        switch (caller) {
        case Caller::latency:
            QCOMPARE(QCoro::waitFor(AppController::tcpConnectMs(QStringLiteral("127.0.0.1"), port, 5000)), -1);
            break;
        case Caller::reachable:
            QVERIFY(!QCoro::waitFor(loopbackReachable(port, 5000)));
            break;
        case Caller::loopbackRead:
            QVERIFY(!QCoro::waitFor(loopbackGet(port, "/debug/vars", 5000, 5000)));
            break;
        case Caller::freePort:
            QCOMPARE(freeLoopbackPort(), quint16(0));
            break;
        case Caller::proxiedFetch:
            QCOMPARE(QCoro::waitFor(timedFetchThroughProxy(QStringLiteral("http://127.0.0.1:9/"), port, 5000, 5000)),
                     -1);
            break;
        case Caller::interfaces:
            QVERIFY(systemInterfaces().isEmpty());
            break;
        case Caller::lanEndpoint: {
            LanEndpoint endpoint([](const LanRequest &) { return LanEndpoint::Responder(); });
            QVERIFY(!endpoint.listen(QStringLiteral("127.0.0.1")));
            QCOMPARE(endpoint.port(), quint16(0));
            endpoint.close();
            break;
        }
        }
    }

    void loaderNamesTheReason_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("reason");
        const QString garbage = folderWith(QStringLiteral("garbage"), QByteArrayLiteral("not a library\n"));
        QTest::newRow("no folder") << QStringList() << QStringLiteral("no folder to look in");
        QTest::newRow("folder without it") << QStringList{m_empty.path()} << QStringLiteral("not found");
        const QString esc = QRegularExpression::escape(garbage);
        QTest::newRow("file that is no library") << QStringList{garbage} << esc;
        QTest::newRow("every folder named")
            << QStringList{m_empty.path(), garbage}
            << QRegularExpression::escape(m_empty.path()) + QStringLiteral(".*not found; .*") + esc;
    }

    void loaderNamesTheReason()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, reason);
        QString problem;
        QVERIFY(!net::loadNetworkModule(folders, &problem));
        QVERIFY2(problem.contains(QRegularExpression(reason)), qPrintable(problem));
    }

    // The build's module, after folders that fail, and usable.
    void loaderTakesTheFirstThatLoads()
    {
        QString problem;
        net::NetworkModule *module =
            net::loadNetworkModule({m_empty.path(), folderWith(QStringLiteral("bad"), "x"), buildFolder()}, &problem);
        QVERIFY2(module, qPrintable(problem));
        QVERIFY(QCoro::waitFor(module->tcpConnect(QStringLiteral("127.0.0.1"), m_answering.serverPort(), 5000)) >= 0);
    }
};

QTEST_MAIN(TestNetworkModule)
#include "tst_network_module.moc"
