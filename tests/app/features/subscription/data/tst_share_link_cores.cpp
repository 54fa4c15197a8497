// kiv-test: serial
// Outbounds read from share links, run by a real core against real servers
// on loopback: the core must accept them and carry traffic through them.
#include "features/subscription/data/share_links.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kiv;

namespace {

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool waitForPort(quint16 port, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class TestShareLinkCores : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QTcpServer m_target;
    std::vector<std::unique_ptr<QProcess>> m_processes;

    QProcess *start(const QString &program, const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, args);
        p->waitForStarted();
        m_processes.push_back(std::move(p));
        return m_processes.back().get();
    }

    QString writeConfig(const QString &name, const Json &config)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(config.dump()));
        return path;
    }

    // Starts a core whose only outbound is the link's, and asks the target
    // for its greeting through it.
    QByteArray fetchThrough(const QString &link)
    {
        const auto server = parseLink(link);
        if (!server)
            return "no server";
        const quint16 socksPort = freePort();
        Json config = Json::object();
        config["log"] = Json{{"loglevel", "warning"}};
        Json inbound = Json::object();
        inbound["listen"] = "127.0.0.1";
        inbound["port"] = socksPort;
        inbound["protocol"] = "socks";
        inbound["settings"] = Json{{"udp", false}};
        config["inbounds"] = Json::array();
        config["inbounds"].push_back(inbound);
        config["outbounds"] = Json::array();
        config["outbounds"].push_back(server->outbound());
        QProcess *core = start(QStringLiteral("v2ray"), {QStringLiteral("-config"),
                                                         writeConfig(QStringLiteral("client.json"), config)});
        if (!waitForPort(socksPort))
            return "core did not start: " + core->readAll();

        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), socksPort));
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_target.serverPort());
        QSignalSpy connected(&socket, &QTcpSocket::connected);
        if (!connected.wait(8000))
            return "no connection: " + core->readAll();
        socket.write("ping\n");
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (!reply.contains('\n') && t.elapsed() < 8000) {
            QSignalSpy ready(&socket, &QTcpSocket::readyRead);
            ready.wait(500);
            reply += socket.readAll();
        }
        core->kill();
        core->waitForFinished();
        return reply.isEmpty() ? "no reply: " + core->readAll() : reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"v2ray", "ss-server", "microsocks"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("proxy servers are not installed");
        QVERIFY(m_dir.isValid());
        QVERIFY(m_target.listen(QHostAddress::LocalHost, 0));
        connect(&m_target, &QTcpServer::newConnection, this, [this] {
            // Answers once the client has spoken: some proxies open the
            // upstream handshake only with the first client bytes.
            while (QTcpSocket *c = m_target.nextPendingConnection()) {
                connect(c, &QTcpSocket::readyRead, c, [c] {
                    if (c->readAll().contains('\n'))
                        c->write("pong\n");
                });
                connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            }
        });
    }

    void cleanup()
    {
        for (auto &p : m_processes) {
            p->kill();
            p->waitForFinished();
        }
        m_processes.clear();
    }

    void shadowsocks()
    {
        const quint16 port = freePort();
        start(QStringLiteral("ss-server"), {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                            QString::number(port), QStringLiteral("-k"), QStringLiteral("p@ss:word"),
                                            QStringLiteral("-m"), QStringLiteral("chacha20-ietf-poly1305")});
        QVERIFY(waitForPort(port));
        const QString userInfo = QString::fromLatin1(
            QByteArray("chacha20-ietf-poly1305:p@ss:word").toBase64(QByteArray::Base64UrlEncoding |
                                                                   QByteArray::OmitTrailingEquals));
        QCOMPARE(fetchThrough(QStringLiteral("ss://%1@127.0.0.1:%2/?plugin=none#SS").arg(userInfo).arg(port)),
                 QByteArray("pong\n"));
    }

    void socks()
    {
        const quint16 port = freePort();
        start(QStringLiteral("microsocks"), {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                             QString::number(port)});
        QVERIFY(waitForPort(port));
        QCOMPARE(fetchThrough(QStringLiteral("socks://127.0.0.1:%1#S").arg(port)), QByteArray("pong\n"));
    }

    void socksWithUser()
    {
        // The core's own SOCKS server checks the user entry of the outbound.
        const quint16 port = freePort();
        const Json server = Json::parse(QStringLiteral("{\"inbounds\":[{\"listen\":\"127.0.0.1\",\"port\":%1,"
                                                       "\"protocol\":\"socks\",\"settings\":{\"auth\":\"password\","
                                                       "\"accounts\":[{\"user\":\"alice\",\"pass\":\"s3:cret\"}]}}],"
                                                       "\"outbounds\":[{\"protocol\":\"freedom\"}]}")
                                            .arg(port)
                                            .toStdString());
        start(QStringLiteral("v2ray"), {QStringLiteral("-config"), writeConfig(QStringLiteral("socks.json"), server)});
        QVERIFY(waitForPort(port));
        const QString user = QString::fromLatin1(QByteArray("alice:s3:cret").toBase64());
        QCOMPARE(fetchThrough(QStringLiteral("socks://%1@127.0.0.1:%2").arg(user).arg(port)), QByteArray("pong\n"));
        QVERIFY(fetchThrough(QStringLiteral("socks5://alice:wrong@127.0.0.1:%1").arg(port)) != QByteArray("pong\n"));
    }

    void vmessAndVlessOverWebSocket()
    {
        const quint16 vmessPort = freePort();
        const quint16 vlessPort = freePort();
        const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
        const Json server = Json::parse(QStringLiteral("{\"log\":{\"loglevel\":\"warning\"},\"inbounds\":[\n            {\"listen\":\"127.0.0.1\",\"port\":%1,\"protocol\":\"vmess\",\"settings\":{\"clients\":[{\"id\":\"%3\"}]},\n             \"streamSettings\":{\"network\":\"ws\",\"wsSettings\":{\"path\":\"/ray\"}}},\n            {\"listen\":\"127.0.0.1\",\"port\":%2,\"protocol\":\"vless\",\"settings\":{\"clients\":[{\"id\":\"%3\"}],\"decryption\":\"none\"},\n             \"streamSettings\":{\"network\":\"tcp\"}}],\n            \"outbounds\":[{\"protocol\":\"freedom\"}]}")
                                            .arg(vmessPort)
                                            .arg(vlessPort)
                                            .arg(id)
                                            .toStdString());
        start(QStringLiteral("v2ray"), {QStringLiteral("-config"), writeConfig(QStringLiteral("server.json"), server)});
        QVERIFY(waitForPort(vmessPort));
        QVERIFY(waitForPort(vlessPort));

        const QByteArray vmessJson = QStringLiteral("{\"v\":\"2\",\"ps\":\"VM\",\"add\":\"127.0.0.1\",\"port\":\"%1\",\"id\":\"%2\","
                                                    "\"aid\":\"0\",\"net\":\"ws\",\"type\":\"none\",\"path\":\"/ray\",\"tls\":\"\"}")
                                         .arg(vmessPort)
                                         .arg(id)
                                         .toUtf8();
        QCOMPARE(fetchThrough(QStringLiteral("vmess://") + QString::fromLatin1(vmessJson.toBase64())),
                 QByteArray("pong\n"));
        QCOMPARE(fetchThrough(QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#VL").arg(id).arg(vlessPort)),
                 QByteArray("pong\n"));
    }
};

QTEST_GUILESS_MAIN(TestShareLinkCores)
#include "tst_share_link_cores.moc"
