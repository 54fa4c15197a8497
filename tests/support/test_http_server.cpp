/*
 * Serves scripted HTTP/1.1 replies from a QTcpServer over plain TCP or TLS. Each accepted socket
 * gets a shared Conn record. With TLS, the first data to arrive is peeked so the server name can
 * be taken from the ClientHello before the handshake starts. Data after that goes into the buffer.
 * serve parses each complete request, logs it, and picks a reply from the routes, then from the
 * handler, and otherwise sends 404; answer writes the reply. A busy flag holds back later requests
 * while a reply is delayed or withheld.
 */
#include "test_http_server.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace kiv::test {

QByteArray TestRequest::header(const QByteArray &name) const
{
    // Returns the first header with that name, ignoring case. A missing header and a header with
    // an empty value both give an empty array.
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QByteArray TestRequest::path() const
{
    // Cuts at the first '?', so "/a?b=1" gives "/a"; a target with no '?' is returned whole.
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

// State for one connection, shared by the socket's slots. socket becomes null once the socket is
// destroyed, so every user checks it first.
struct TestHttpServer::Conn
{
    QSslSocket *socket = nullptr;
    QByteArray buffer;
    QString serverName;
    int number = 0;
    // Set at once for plain connections, so only TLS connections look for a ClientHello.
    bool helloSeen = false;
    // While set, serve stops, so pipelined requests that follow wait in the buffer.
    bool busy = false;
};

TestHttpServer::TestHttpServer(QObject *parent) : QTcpServer(parent) {}

TestHttpServer::~TestHttpServer()
{
    close();
}

// Only stores the PEM bytes and switches the scheme; they are parsed per connection. Connections
// accepted before this call stay plain.
bool TestHttpServer::useTls(const QString &certFile, const QString &keyFile)
{
    QFile c(certFile), k(keyFile);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
        return false;
    m_cert = c.readAll();
    m_key = k.readAll();
    m_tls = true;
    return true;
}

bool TestHttpServer::start(const QHostAddress &address, quint16 port)
{
    return listen(address, port);
}

void TestHttpServer::route(const QByteArray &path, std::vector<TestReply> replies)
{
    m_routes.emplace_back(path, std::move(replies));
}

QString TestHttpServer::url(const QString &path) const
{
    return url(serverAddress().toString(), path);
}

QString TestHttpServer::url(const QString &host, const QString &path) const
{
    // The port is the one actually bound, so after start with port 0 it is the port the system
    // picked.
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(serverPort())
        .arg(path);
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    // The server parents the socket, and the socket deletes itself on disconnect. A descriptor
    // that cannot be taken over is dropped.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto conn = std::make_shared<Conn>();
    conn->socket = socket;
    // Connections are numbered from 1 in order of arrival. Requests carry this number, so tests
    // can tell a reused connection from a new one.
    conn->number = ++m_connections;
    if (m_tls) {
        QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> chain = QSslCertificate::fromData(m_cert, QSsl::Pem);
        cfg.setLocalCertificateChain(chain);
        // The key is read as an EC key, which matches the P-256 keys TestCa makes. Client
        // certificates are not requested.
        cfg.setPrivateKey(QSslKey(m_key, QSsl::Ec, QSsl::Pem));
        cfg.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(cfg);
    } else {
        conn->helloSeen = true;
    }
    // Each lambda holds a shared_ptr, so the Conn lives as long as these connections, which end
    // with the socket.
    connect(socket, &QSslSocket::readyRead, this, [this, conn] { onReadable(conn.get()); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::sslErrors, socket, [](const QList<QSslError> &) {});
    // Keep the state alive as long as the socket.
    connect(socket, &QObject::destroyed, this, [conn] { conn->socket = nullptr; });
}

void TestHttpServer::onReadable(Conn *c)
{
    if (!c->socket)
        return;
    if (!c->helloSeen) {
        // Read the server name from the hello before the handshake consumes it.
        const QByteArray hello = c->socket->peek(16384);
        if (hello.size() < 5)
            return;
        c->helloSeen = true;
        c->serverName = clientHelloServerName(hello);
        // Returns here, which leaves the hello to the handshake; decrypted request data comes in
        // later readyRead calls.
        c->socket->startServerEncryption();
        return;
    }
    c->buffer += c->socket->readAll();
    serve(c);
}

void TestHttpServer::serve(Conn *c)
{
    // Loops so that every pipelined request in the buffer is served. It stops when the socket is
    // gone, a reply is pending, or no complete header block is left.
    while (c->socket && !c->busy) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Lines are split on '\n' and trimmed, which removes the '\r'. A header line with no
        // colon, or one that starts with a colon, is skipped.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        TestRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                req.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // A missing or unparsable Content-Length gives 0, meaning no body. E.g. if the blank line
        // starts at 100 and the length is 10, the buffer must hold 114 bytes before the request is
        // taken.
        const qsizetype length = req.header("Content-Length").toLongLong();
        if (c->buffer.size() < end + 4 + length)
            return;
        req.body = c->buffer.mid(end + 4, length);
        c->buffer.remove(0, end + 4 + length);
        req.serverName = c->serverName;
        req.connection = c->number;
        req.localAddress = c->socket->localAddress();
        m_requests.append(req);

        TestReply reply;
        bool routed = false;
        // The first route for this path that has replies wins. Its count in m_routeUse picks the
        // replies in turn and then keeps the last one; e.g. with two replies, the third and later
        // requests all get the second.
        for (auto &[path, replies] : m_routes) {
            if (path != req.path() || replies.empty())
                continue;
            size_t *use = nullptr;
            for (auto &[p, n] : m_routeUse) {
                if (p == path)
                    use = &n;
            }
            if (!use) {
                m_routeUse.emplace_back(path, 0);
                use = &m_routeUse.back().second;
            }
            reply = replies[std::min(*use, replies.size() - 1)];
            ++*use;
            routed = true;
            break;
        }
        if (!routed) {
            if (m_handler)
                reply = m_handler(req);
            else
                reply.status = 404;
        }
        // Emitted after the request is logged and its reply chosen, but before anything is sent.
        Q_EMIT requestSeen();
        if (reply.silent) {
            // busy is never cleared here, so no later request on this connection gets an answer.
            c->busy = true;
            return;
        }
        if (reply.delayMs > 0) {
            c->busy = true;
            // The QPointer is checked before c is used, because the Conn may be gone once its
            // socket is.
            QPointer<QSslSocket> socket = c->socket;
            QTimer::singleShot(reply.delayMs, this, [this, c, socket, reply] {
                if (!socket)
                    return;
                c->busy = false;
                answer(c, reply);
                // Serving resumes here so that requests that arrived during the delay are answered
                // in order.
                serve(c);
            });
            return;
        }
        answer(c, reply);
    }
}

void TestHttpServer::answer(Conn *c, const TestReply &reply)
{
    if (!c->socket)
        return;
    if (reply.drop) {
        // abort closes at once and sends nothing.
        c->socket->abort();
        return;
    }
    // Raw bytes are sent as given. After a raw answer the connection is closed unless hold is set.
    if (!reply.raw.isEmpty()) {
        c->socket->write(reply.raw);
    } else {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n";
        bool hasLength = false;
        for (const auto &[n, v] : reply.headers) {
            out += n + ": " + v + "\r\n";
            // A Content-Length set by the test is sent as is, even if it does not match the body;
            // otherwise one is added from the body size.
            hasLength = hasLength || n.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (reply.close)
            out += "Connection: close\r\n";
        out += "\r\n" + reply.body;
        c->socket->write(out);
    }
    if (reply.close || (!reply.raw.isEmpty() && !reply.hold))
        c->socket->disconnectFromHost();
}

QString unresolvableHostName()
{
    // Set up once per process. The alias file maps kivnowhere to a 70-character label plus
    // ".test", longer than the 63-byte limit for a DNS label. HOSTALIASES then points this process
    // and its children at the file.
    static QTemporaryDir dir;
    static const bool ready = [] {
        QFile f(dir.filePath(QStringLiteral("aliases")));
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly))
            return false;
        f.write("kivnowhere " + QByteArray(70, 'a') + ".test\n");
        f.close();
        qputenv("HOSTALIASES", f.fileName().toLocal8Bit());
        return true;
    }();
    // The name is returned even when setup failed; only a warning is given.
    if (!ready)
        qWarning("could not set up the host alias file");
    return QStringLiteral("kivnowhere");
}

QString clientHelloServerName(const QByteArray &hello)
{
    // record(5) handshake(4) version(2) random(32) session id, suites, compression, extensions
    const auto *p = reinterpret_cast<const unsigned char *>(hello.constData());
    const qsizetype n = hello.size();
    // Reads a big-endian 16-bit value, or -1 when its two bytes are not both inside the data.
    auto u16 = [&](qsizetype at) { return at + 1 < n ? (p[at] << 8) | p[at + 1] : -1; };
    // 0x16 is the record type for a TLS handshake.
    if (n < 5 || p[0] != 0x16)
        return {};
    // Skips the record header, the handshake header, the version and the random, landing on the
    // session-id length byte.
    qsizetype at = 5 + 4 + 2 + 32;
    if (at >= n)
        return {};
    // Skips the session id by its 1-byte length; after it come the cipher suites with a 2-byte
    // length and the compression methods with a 1-byte length.
    at += 1 + p[at];
    const int suites = u16(at);
    if (suites < 0)
        return {};
    at += 2 + suites;
    if (at >= n)
        return {};
    at += 1 + p[at];
    const int extLen = u16(at);
    if (extLen < 0)
        return {};
    at += 2;
    // Clamped to the data received, so a hello that was cut short is scanned only as far as it
    // goes.
    const qsizetype extEnd = std::min<qsizetype>(n, at + extLen);
    while (at + 4 <= extEnd) {
        const int type = u16(at);
        const int len = u16(at + 2);
        at += 4;
        // Type 0 is server_name: a 2-byte list length, a 1-byte name type (0 for a host name), a
        // 2-byte name length, then the name. Only the first entry is read.
        if (type == 0 && at + 5 <= extEnd) {
            const int nameLen = u16(at + 3);
            if (p[at + 2] == 0 && at + 5 + nameLen <= extEnd)
                return QString::fromLatin1(hello.mid(at + 5, nameLen));
            return {};
        }
        // Any other extension is skipped by its length.
        at += len;
    }
    return {};
}

} // namespace kiv::test
