#pragma once
// A small HTTP/1.1 server on loopback for tests: keep-alive, optional TLS
// (with the client's server name read from its hello), scripted replies and
// a log of every request it saw.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace kiv::test {

struct TestRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString serverName; // TLS server name indication, empty for none or plain HTTP
    int connection = 0; // number of the connection it came on, from 1
    QHostAddress localAddress;

    QByteArray header(const QByteArray &name) const;
    QByteArray path() const; // without the query
};

struct TestReply
{
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;        // wait before answering
    bool silent = false;    // read the request and never answer
    bool drop = false;      // close the connection without an answer
    QByteArray raw;         // sent as it is instead of a built response
    bool close = false;     // close the connection after the answer
    bool hold = false;      // keep the connection open after a raw answer (a body that stalls)
};

class TestHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<TestReply(const TestRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // TLS with this certificate chain (leaf first) and key, both PEM files.
    bool useTls(const QString &certFile, const QString &keyFile);
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);

    // The handler answers every request; without one, 404.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Replies for one path (without query), used in turn; the last one repeats.
    void route(const QByteArray &path, std::vector<TestReply> replies);

    // "http(s)://127.0.0.1:port" followed by the path.
    QString url(const QString &path = QStringLiteral("/")) const;
    QString url(const QString &host, const QString &path) const;

    const QList<TestRequest> &requests() const { return m_requests; }
    int connections() const { return m_connections; }
    void clearLog() { m_requests.clear(); }

Q_SIGNALS:
    void requestSeen();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Conn;
    void onReadable(Conn *c);
    void serve(Conn *c);
    void answer(Conn *c, const TestReply &reply);

    Handler m_handler;
    std::vector<std::pair<QByteArray, std::vector<TestReply>>> m_routes;
    std::vector<std::pair<QByteArray, size_t>> m_routeUse;
    QList<TestRequest> m_requests;
    QByteArray m_cert;
    QByteArray m_key;
    bool m_tls = false;
    int m_connections = 0;
};

// A dotless host name that the system resolver fails on without asking any
// DNS server (HOSTALIASES maps it to a name too long to be sent), so tests of
// failed lookups stay on this machine.
QString unresolvableHostName();

// Reads the server name from a TLS ClientHello; empty when there is none.
QString clientHelloServerName(const QByteArray &hello);

} // namespace kiv::test
