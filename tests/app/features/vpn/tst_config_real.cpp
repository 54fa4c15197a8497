// kiv-test: serial
// Generated outbounds against real cores: a v2ray client carrying the
// outbound of our document reaches a real v2ray, trojan, ss-server or
// microsocks server on loopback and fetches a page from a local web server.
#include "features/subscription/data/share_links.h"
#include "features/vpn/config_builder.h"

#include "tst_config_builder_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace kiv;
using namespace kiv::test;

namespace {

const char *const kUuid = "5783a3e7-e373-51cd-8642-c83782b807c5";
const char *const kPage = "kiv-real-check-page";

quint16 freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost))
        return 0;
    return s.serverPort();
}

// Answers every request with one fixed page.
class WebServer : public QObject
{
public:
    WebServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->peek(65536).contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    const QByteArray body(kPage);
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

bool portAnswers(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(200);
    s.abort();
    return ok;
}

QString templ(QString text, quint16 port)
{
    return text.replace(QLatin1String("%PORT%"), QString::number(port)).replace(QLatin1String("%UUID%"),
                                                                             QLatin1String(kUuid));
}

QString base64(const QString &s) { return QString::fromLatin1(s.toUtf8().toBase64()); }

} // namespace

class TestConfigReal : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_cert;
    QString m_key;

    QProcess *start(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (!env.isEmpty())
            p->setProcessEnvironment(env);
        p->start(program, args);
        m_processes.push_back(std::move(p));
        return m_processes.back().get();
    }

    QString write(const QString &name, const QByteArray &data)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(data);
        return path;
    }

    QString v2rayServer(const QString &inbound, quint16 port)
    {
        Json in = parseJson(templ(inbound, port).replace(QLatin1String("%CERT%"), m_cert)
                                .replace(QLatin1String("%KEY%"), m_key).toStdString());
        in["listen"] = "127.0.0.1";
        in["port"] = port;
        Json cfg = {{"log", {{"loglevel", "warning"}}},
                    {"inbounds", Json::array({in})},
                    {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
        return write(QStringLiteral("server-%1.json").arg(port), QByteArray::fromStdString(cfg.dump(2)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty())
            QSKIP("v2ray is not installed");
        QVERIFY(m_dir.isValid());
        m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=kiv.test"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:kiv.test")});
        QVERIFY(openssl.waitForFinished(20000));
        QCOMPARE(openssl.exitCode(), 0);
    }

    void cleanup()
    {
        for (auto &p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        m_processes.clear();
    }

    void fetchThroughServer_data()
    {
        QTest::addColumn<QString>("server"); // program of the server side
        QTest::addColumn<QString>("inbound"); // v2ray server inbound
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("mux");

        const QString vmessJson = QStringLiteral(R"({"v":"2","ps":"vm","add":"127.0.0.1","port":"%PORT%","id":"%UUID%","aid":"0",)"
                                                 R"("net":"tcp","type":"none","tls":""})");
        const QString vmessWsJson = QStringLiteral(R"({"v":"2","ps":"vm","add":"127.0.0.1","port":"%PORT%","id":"%UUID%","aid":"0",)"
                                                   R"("net":"ws","path":"/ws","host":"kiv.test","tls":""})");
        QTest::newRow("vmess tcp")
            << QStringLiteral("v2ray")
            << QStringLiteral(R"({"protocol":"vmess","settings":{"clients":[{"id":"%UUID%","alterId":0}]}})")
            << QStringLiteral("vmess-json:") + vmessJson << false;
        QTest::newRow("vmess ws with mux")
            << QStringLiteral("v2ray")
            << QStringLiteral(R"({"protocol":"vmess","settings":{"clients":[{"id":"%UUID%","alterId":0}]},)"
                              R"("streamSettings":{"network":"ws","wsSettings":{"path":"/ws"}}})")
            << QStringLiteral("vmess-json:") + vmessWsJson << true;
        QTest::newRow("vless tcp with mux")
            << QStringLiteral("v2ray")
            << QStringLiteral(R"({"protocol":"vless","settings":{"clients":[{"id":"%UUID%"}],"decryption":"none"}})")
            << QStringLiteral("vless://%UUID%@127.0.0.1:%PORT%?type=tcp&security=none#vl") << true;
        QTest::newRow("vless ws tls")
            << QStringLiteral("v2ray")
            << QStringLiteral(R"({"protocol":"vless","settings":{"clients":[{"id":"%UUID%"}],"decryption":"none"},)"
                              R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/v"},)"
                              R"("tlsSettings":{"certificates":[{"certificateFile":"%CERT%","keyFile":"%KEY%"}]}}})")
            << QStringLiteral("vless://%UUID%@127.0.0.1:%PORT%?type=ws&path=%2Fv&security=tls&sni=kiv.test#vt") << false;
        // The trojan server speaks no mux; mux over trojan needs an Xray server.
        QTest::newRow("trojan")
            << QStringLiteral("trojan") << QString()
            << QStringLiteral("trojan://secret-pass@127.0.0.1:%PORT%?sni=kiv.test#tr") << false;
        QTest::newRow("shadowsocks")
            << QStringLiteral("ss-server") << QString()
            << QStringLiteral("ss://") + base64(QStringLiteral("chacha20-ietf-poly1305:ss-pass"))
                   + QStringLiteral("@127.0.0.1:%PORT%#ss")
            << true;
        QTest::newRow("socks with auth")
            << QStringLiteral("v2ray")
            << QStringLiteral(R"({"protocol":"socks","settings":{"auth":"password","accounts":[{"user":"kuser","pass":"kpass"}]}})")
            << QStringLiteral("socks5://kuser:kpass@127.0.0.1:%PORT%#so") << true;
        QTest::newRow("socks without auth")
            << QStringLiteral("microsocks") << QString() << QStringLiteral("socks://127.0.0.1:%PORT%#ms") << true;
    }

    void fetchThroughServer()
    {
        QFETCH(QString, server);
        QFETCH(QString, inbound);
        QFETCH(QString, link);
        QFETCH(bool, mux);
        if (QStandardPaths::findExecutable(server).isEmpty())
            QSKIP(qPrintable(server + QStringLiteral(" is not installed")));

        const quint16 serverPort = freePort();
        const quint16 clientPort = freePort();
        QVERIFY(serverPort && clientPort);
        WebServer web;

        QProcess *srv = nullptr;
        if (server == QLatin1String("v2ray")) {
            srv = start(server, {QStringLiteral("-config"), v2rayServer(inbound, serverPort)});
        } else if (server == QLatin1String("trojan")) {
            Json cfg = {{"run_type", "server"},
                        {"local_addr", "127.0.0.1"},
                        {"local_port", serverPort},
                        {"remote_addr", "127.0.0.1"},
                        {"remote_port", web.port()},
                        {"password", Json::array({"secret-pass"})},
                        {"log_level", 2},
                        {"ssl", {{"cert", m_cert.toStdString()}, {"key", m_key.toStdString()}}}};
            srv = start(server, {QStringLiteral("-c"), write(QStringLiteral("trojan.json"), QByteArray::fromStdString(cfg.dump(2)))});
        } else if (server == QLatin1String("ss-server")) {
            srv = start(server, {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                 QString::number(serverPort), QStringLiteral("-k"), QStringLiteral("ss-pass"),
                                 QStringLiteral("-m"), QStringLiteral("chacha20-ietf-poly1305")});
        } else {
            srv = start(server, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                 QString::number(serverPort)});
        }
        QTRY_VERIFY2_WITH_TIMEOUT(portAnswers(serverPort), srv->readAll().constData(), 10000);

        // Our document for the link's server; the client runs its proxy outbound.
        QString text = templ(link, serverPort);
        if (text.startsWith(QLatin1String("vmess-json:")))
            text = QStringLiteral("vmess://") + base64(text.mid(11));
        const auto parsed = parseLink(text);
        QVERIFY(parsed.has_value());
        ConfigBuilder builder;
        builder.settings.proxyMode = ProxyMode::proxyOnly;
        builder.settings.mux = mux;
        const Json doc = parseJson(builder.build(*parsed, std::nullopt).toStdString());
        const Json outbound = doc["outbounds"][0];
        QCOMPARE(outbound["tag"].get<std::string>(), std::string("proxy"));
        QCOMPARE(outbound.contains("mux"), mux && !link.startsWith(QLatin1String("ss:")) && !link.startsWith(QLatin1String("socks")));
        Json client = {{"log", {{"loglevel", "warning"}}},
                       {"inbounds", Json::array({{{"listen", "127.0.0.1"}, {"port", clientPort}, {"protocol", "http"},
                                                  {"settings", Json::object()}}})},
                       {"outbounds", Json::array({outbound})}};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSL_CERT_FILE"), m_cert); // trust the test server's certificate
        QProcess *cli = start(QStringLiteral("v2ray"),
                              {QStringLiteral("-config"), write(QStringLiteral("client.json"), QByteArray::fromStdString(client.dump(2)))},
                              env);
        QTRY_VERIFY2_WITH_TIMEOUT(portAnswers(clientPort), cli->readAll().constData(), 10000);

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, clientPort);
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState, 5000);
        socket.write(QStringLiteral("GET http://127.0.0.1:%1/page HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nConnection: close\r\n\r\n")
                         .arg(web.port())
                         .toLatin1());
        QByteArray reply;
        const bool arrived = QTest::qWaitFor([&] { return (reply += socket.readAll()).contains(kPage); }, 10000);
        socket.abort();
        QVERIFY2(arrived && reply.startsWith("HTTP/1.1 200") && reply.endsWith(kPage),
                 qPrintable(QStringLiteral("reply: %1\nclient: %2\nserver: %3")
                                .arg(QString::fromUtf8(reply), QString::fromUtf8(cli->readAll()),
                                     QString::fromUtf8(srv->readAll()))));
    }
};

QTEST_GUILESS_MAIN(TestConfigReal)
#include "tst_config_real.moc"
