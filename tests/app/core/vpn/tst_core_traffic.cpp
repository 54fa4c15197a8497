// kiv-test: serial
// Real traffic through a real core: Debian's v2ray stands in for Xray (through
// tests/support/v2ray_as_xray.py) and dials a local shadowsocks server.
#include "core/vpn/desktop_backend.h"
#include "core/vpn/loopback_http.h"

#include "fake_core.h"
#include "recording_tools.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::FakeCoreDir;
using kiv::test::RecordingTools;
using kiv::test::ToolCall;

namespace {

// Answers "/ok" with a page, "/204" with no content and "/fail" with 503.
class LocalSite : public QTcpServer
{
public:
    // Listens on localhost at port 0, so the system picks a free port that serverPort() and url()
    // read later. Each accepted socket answers its first read once and then closes, so every
    // request gets a fresh connection.
    LocalSite()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                // Whatever the first readyRead delivers is treated as the whole request, and only
                // its request line prefix is matched.
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray req = s->readAll();
                    QByteArray answer;
                    // The trailing space in each prefix keeps "/ok" from also matching a path such
                    // as "/okay". Anything other than /ok or /204 falls through to the 503 answer.
                    if (req.startsWith("GET /ok "))
                        answer = "HTTP/1.1 200 OK\r\nContent-Length: 24\r\nConnection: close\r\n\r\nhello through the tunnel";
                    else if (req.startsWith("GET /204 "))
                        answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                    else
                        answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    s->write(answer);
                    s->disconnectFromHost();
                });
                // Each socket is freed once its peer or the server side has closed it.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }
};

// The method and password match the arguments initTestCase passes to ss-server. Given a port where
// nothing listens, the same outbound becomes the dead server in measureThroughRealCore.
QString shadowsocksOutbound(quint16 port)
{
    return QStringLiteral(R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"127.0.0.1",)"
                          R"("port":%1,"method":"aes-256-gcm","password":"loopback-secret"}]}})")
        .arg(port);
}

// The manager lives in the coroutine frame until co_return. The reply waits at most ten seconds,
// and whatever body has arrived by then is returned, so a failed fetch shows up as a body that
// does not match.
QCoro::Task<QByteArray> fetchThrough(quint16 proxyPort, QString url)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    // The reply is declared after the manager, so it is destroyed first.
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    co_await qCoro(reply.get()).waitForFinished(std::chrono::seconds(10));
    co_return reply->readAll();
}

// The field after the parenthesised command name is the state and the one after that is the parent
// id. For "1234 (a b) S 99 …", mid() starts at "S 99 …" and fields[1] is "99". The function
// returns -1 when the process is gone or the line is too short.
qint64 parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // lastIndexOf is used because the command name itself may hold ')' or spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 2 ? -1 : fields[1].toLongLong();
}

// The configuration file given to a v2ray that this process started (the
// stand-in's copy), or nothing.
QString runningV2rayConfig()
{
    // Every /proc entry is tried. Names that are not process ids either fail to open or parse to
    // 0, and 0 never walks up to this process.
    const qint64 me = QCoreApplication::applicationPid();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The command line is stored as NUL-separated arguments.
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        // A process counts only if "-config" is followed by a value.
        const qsizetype at = args.indexOf("-config");
        if (at < 0 || at + 1 >= args.size())
            continue;
        // Walking up at most eight parents, stopping at init or at -1 from parentOf, keeps the
        // search bounded. It also means a core started by anything other than this test is
        // ignored.
        qint64 up = pid.toLongLong();
        for (int depth = 0; up > 1 && up != me && depth < 8; ++depth)
            up = parentOf(QString::number(up));
        // Only a descendant of this test process yields its -config argument.
        if (up == me)
            return QString::fromLocal8Bit(args[at + 1]);
    }
    return {};
}

} // namespace

class TestCoreTraffic : public QObject
{
    Q_OBJECT

    QProcess ssServer;
    // Chosen once per run and shared by every test, since ss-server is started only in
    // initTestCase.
    quint16 ssPort = 0;
    std::unique_ptr<FakeCoreDir> cores;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<RecordingTools> tools;
    std::unique_ptr<DesktopBackend> backend;
    // Constructed with the test object, so it listens before any slot runs.
    LocalSite site;

private Q_SLOTS:
    void initTestCase()
    {
        // Both programs come from outside the build, so without them the whole class is skipped
        // rather than failed.
        if (QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ss-server")).isEmpty())
            QSKIP("v2ray and ss-server are installed by scripts/deps.sh test");
        QVERIFY(site.isListening());
        ssPort = freeLoopbackPort();
        ssServer.start(QStringLiteral("ss-server"),
                       {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(ssPort),
                        QStringLiteral("-k"), QStringLiteral("loopback-secret"), QStringLiteral("-m"),
                        QStringLiteral("aes-256-gcm")});
        QVERIFY(ssServer.waitForStarted());
        // waitForStarted only reports that the process launched. Retrying until the port accepts
        // connections means the server is really serving before any test dials it.
        QTRY_VERIFY(QCoro::waitFor(loopbackReachable(ssPort, 200)));
    }

    void cleanupTestCase()
    {
        // The server is shared by all tests, so it is ended only once, after the last one.
        ssServer.kill();
        ssServer.waitForFinished();
    }

    void init()
    {
        // Each test gets a fresh core folder whose Xray entry runs the given script, so the real
        // v2ray carries the traffic.
        cores = std::make_unique<FakeCoreDir>(QStringLiteral(KIV_SOURCE_ROOT "/tests/support/v2ray_as_xray.py"), false,
                                              false);
        home = std::make_unique<QTemporaryDir>();
        tools = std::make_unique<RecordingTools>(QStringList{QStringLiteral("gsettings")});
        // Every recorded gsettings call prints "true".
        tools->setOutput(QStringLiteral("gsettings"), "true\n");
        DesktopBackendOptions o;
        o.platform = platform::linuxPlatform(platform::processToolRunner());
        o.runDir = home->filePath(QStringLiteral("run"));
        backend = std::make_unique<DesktopBackend>(o);
    }

    void cleanup()
    {
        // The backend is stopped before it is destroyed so the desktop proxy is switched back off.
        // The short wait lets loops that outlive it notice before the tools and folders they use
        // are removed.
        QCoro::waitFor(backend->stop());
        backend.reset();
        QTest::qWait(100);
        tools.reset();
        cores.reset();
        home.reset();
    }

    // Builds a profile with an HTTP inbound on a free port and the shadowsocks outbound, then
    // fetches /ok through it. The expected body proves traffic passed from the inbound through
    // ss-server to the local site.
    void pageThroughTheTunnel()
    {
        const quint16 http = freeLoopbackPort();
        VpnProfile p;
        p.config = QStringLiteral(R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"http","listen":"127.0.0.1",)"
                                  R"("port":%1,"protocol":"http","settings":{}}],"outbounds":[%2]})")
                       .arg(http)
                       .arg(shadowsocksOutbound(ssPort));
        p.serverName = QStringLiteral("loopback");
        p.mode = QStringLiteral("proxy");
        p.httpPort = http;
        p.systemProxy = true;
        QCoro::waitFor(backend->start(p));
        QCOMPARE(backend->current().state(), QStringLiteral("connected"));
        // The core reports connected before its inbound is guaranteed to accept, so the fetch
        // waits for the port first.
        QTRY_VERIFY(QCoro::waitFor(loopbackReachable(http, 200)));
        QCOMPARE(QCoro::waitFor(fetchThrough(http, site.url("/ok"))), QByteArray("hello through the tunnel"));

        // The desktop's proxy points at the local inbound while connected.
        const QList<ToolCall> calls = tools->calls();
        const ToolCall manual{QStringLiteral("gsettings"),
                              {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                               QStringLiteral("'manual'")}};
        const ToolCall port{QStringLiteral("gsettings"),
                            {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"),
                             QStringLiteral("port"), QString::number(http)}};
        // contains() rather than an exact list, because only these two settings are what the test
        // cares about among the calls made.
        QVERIFY(calls.contains(manual));
        QVERIFY(calls.contains(port));
        QCoro::waitFor(backend->stop());
        const ToolCall none{QStringLiteral("gsettings"),
                            {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                             QStringLiteral("'none'")}};
        // Switching the desktop proxy off is the last gsettings call that stop makes.
        QCOMPARE(tools->calls().last(), none);
        // A port that no longer accepts connections shows the core process has ended.
        QVERIFY(!QCoro::waitFor(loopbackReachable(http, 200)));
    }

    // The stand-in reads the builder's sniffer list and keeps its copy of the
    // configuration (credentials in it) private, for the core's lifetime only.
    void standInCopyIsPrivate()
    {
        const quint16 http = freeLoopbackPort();
        VpnProfile p;
        p.config = QStringLiteral(R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"http","listen":"127.0.0.1",)"
                                  R"("port":%1,"protocol":"http","settings":{},"sniffing":{"enabled":true,)"
                                  R"("destOverride":["http","tls","quic"]}}],"outbounds":[%2]})")
                       .arg(http)
                       .arg(shadowsocksOutbound(ssPort));
        p.serverName = QStringLiteral("loopback");
        p.mode = QStringLiteral("proxy");
        p.httpPort = http;
        QCoro::waitFor(backend->start(p));
        QCOMPARE(backend->current().state(), QStringLiteral("connected"));
        QTRY_VERIFY(QCoro::waitFor(loopbackReachable(http, 200)));

        QString copy;
        // Retried until a -config process descended from this test appears. The assignment inside
        // the check leaves its path in copy.
        QTRY_VERIFY(!(copy = runningV2rayConfig()).isEmpty());
        // The copy handed to the core must not live in the core folder, which is checked
        // separately below.
        QVERIFY2(!copy.startsWith(cores->path()), qPrintable(copy));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The file may carry only owner read and write: no group or other bits, and no owner
        // execute.
        QCOMPARE(QFileInfo(copy).permissions() & (others | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        const QFileInfo folder(QFileInfo(copy).absolutePath());
        // The folder around the copy is closed to group and others as well, so the file name
        // cannot even be listed by them.
        QCOMPARE(folder.permissions() & others, QFileDevice::Permissions());
        // No file in the core folder may hold the password, so the secret exists only in the
        // private copy.
        for (const QString &name : QDir(cores->path()).entryList(QDir::Files)) {
            QFile f(QDir(cores->path()).filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains("loopback-secret"), qPrintable(name));
        }

        QCoro::waitFor(backend->stop());
        // The folder is gone within three seconds of stop, so the copy lasts only as long as the
        // core.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder.absoluteFilePath()), 3000);
    }

    void measureThroughRealCore_data()
    {
        QTest::addColumn<bool>("liveServer");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("answers");
        QTest::newRow("live, 204") << true << QStringLiteral("/204") << true;
        QTest::newRow("live, 5xx") << true << QStringLiteral("/fail") << false;
        QTest::newRow("dead server") << false << QStringLiteral("/204") << false;
    }
    void measureThroughRealCore()
    {
        QFETCH(bool, liveServer);
        QFETCH(QString, path);
        QFETCH(bool, answers);
        // For the dead-server row, a free port where nothing listens makes the probe's outbound
        // fail.
        const quint16 server = liveServer ? ssPort : freeLoopbackPort();
        const QString config = QStringLiteral(R"({"log":{"loglevel":"warning"},"outbounds":[%1]})")
                                   .arg(shadowsocksOutbound(server));
        // measure() gives the delay in milliseconds, or a negative value when the site did not
        // answer.
        const qint64 delay = QCoro::waitFor(backend->measure(config, site.url(path.toLatin1().constData())));
        // Only the live /204 row counts as answered. The live /fail row gets a 503, and the test
        // expects that to be treated like no answer.
        QCOMPARE(delay >= 0, answers);
        // The probe's temporary files are removed by the time measure() returns.
        QVERIFY(QDir(backend->runDir()).entryList({QStringLiteral("ping-*")}).isEmpty());
        // The probe core has ended: nothing of v2ray listens on its ports any more.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                // pgrep -f matches full command lines containing the core folder path, so empty
                // output means no probe core is left. The check is retried for up to three
                // seconds.
                QProcess p;
                p.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), cores->path()});
                p.waitForFinished();
                return p.readAllStandardOutput().trimmed().isEmpty();
            }(),
            3000);
    }
};

QTEST_GUILESS_MAIN(TestCoreTraffic)
#include "tst_core_traffic.moc"
