#include "features/subscription/data/handoff/lan_endpoint.h"

#include "features/subscription/data/handoff/local_address.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kiv {

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 404:
        return QByteArrayLiteral("Not Found");
    default:
        return QByteArrayLiteral("Status");
    }
}

bool plainNumber(const QByteArray &text, qint64 &out)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (ch - '0');
    }
    out = v;
    return true;
}

bool token(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char ch : s)
        if (ch <= ' ' || ch >= 127)
            return false;
    return true;
}

} // namespace

std::optional<LanHead> parseLanHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    auto strip = [](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    const QList<QByteArray> first = strip(lines.first()).split(' ');
    if (first.size() != 3 || !token(first[0]) || !first[1].startsWith('/') || !token(first[1]) ||
        !(first[2] == "HTTP/1.1" || first[2] == "HTTP/1.0"))
        return std::nullopt;
    LanHead h;
    h.method = first[0];
    const qsizetype q = first[1].indexOf('?');
    h.path = q < 0 ? first[1] : first[1].left(q);
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = strip(lines[i]);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !token(line.left(colon)))
            return std::nullopt;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return std::nullopt;
        if (name == "content-length") {
            qint64 v = 0;
            if (!plainNumber(value, v) || (length && *length != v))
                return std::nullopt;
            length = v;
        }
    }
    h.contentLength = length.value_or(0);
    return h;
}

struct LanEndpoint::Conn : QObject
{
    QPointer<QTcpSocket> socket;
    QTimer deadline{this};
    QByteArray buffer;
    std::optional<LanHead> head;
    bool answered = false;
    std::function<void()> after;
};

LanEndpoint::LanEndpoint(Handler handler, QObject *parent) : LanEndpoint(std::move(handler), Limits(), parent) {}

LanEndpoint::LanEndpoint(Handler handler, Limits limits, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits), m_server(new QTcpServer(this))
{
    QObject::connect(m_server, &QTcpServer::newConnection, this, &LanEndpoint::accept);
}

LanEndpoint::~LanEndpoint()
{
    close();
}

bool LanEndpoint::listen(const QHostAddress &address)
{
    return m_server->listen(address, 0);
}

quint16 LanEndpoint::port() const
{
    return m_server->serverPort();
}

void LanEndpoint::close()
{
    m_server->close();
    const auto conns = m_conns;
    for (Conn *c : conns) {
        // Dropped without what their requests asked for.
        c->after = nullptr;
        drop(c);
    }
}

void LanEndpoint::accept()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        auto *c = new Conn;
        c->socket = s;
        m_conns.append(c);
        c->deadline.setSingleShot(true);
        QObject::connect(&c->deadline, &QTimer::timeout, this, [this, c] {
            if (!c->answered)
                answer(c, LanAnswer{400, {}, {}, {}});
            else
                drop(c);
        });
        QObject::connect(s, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
        c->deadline.start(m_limits.requestMs);
        // Only devices on the local network; anyone else learns nothing, and
        // nothing of what it sends is read.
        if (!isPrivateIpv4(s->peerAddress().toString())) {
            answer(c, LanAnswer{404, {}, {}, {}});
            continue;
        }
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, c] { read(c); });
        read(c);
    }
}

void LanEndpoint::read(Conn *c)
{
    if (c->answered || !c->socket)
        return;
    if (!c->head) {
        c->buffer.append(c->socket->read(m_limits.maxHead + 4 - c->buffer.size()));
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (c->buffer.size() > m_limits.maxHead)
                answer(c, LanAnswer{400, {}, {}, {}});
            return;
        }
        c->head = parseLanHead(c->buffer.left(end));
        if (!c->head || c->head->contentLength > m_limits.maxBody) {
            answer(c, LanAnswer{400, {}, {}, {}});
            return;
        }
        c->buffer.remove(0, end + 4);
    }
    const qint64 want = c->head->contentLength;
    if (c->buffer.size() < want)
        c->buffer.append(c->socket->read(want - c->buffer.size()));
    if (c->buffer.size() < want)
        return;
    c->buffer.truncate(want);
    const LanRequest r{c->head->method, c->head->path, c->buffer, c->socket->peerAddress()};
    answer(c, m_handler ? m_handler(r) : LanAnswer{404, {}, {}, {}});
}

void LanEndpoint::answer(Conn *c, LanAnswer a)
{
    if (c->answered || !c->socket)
        return;
    c->answered = true;
    c->after = std::move(a.after);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    if (!a.contentType.isEmpty())
        out += "Content-Type: " + a.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
    QTcpSocket *s = c->socket;
    QObject::disconnect(s, &QTcpSocket::readyRead, this, nullptr);
    // A caller that does not take the answer is dropped after the same time.
    c->deadline.start(m_limits.requestMs);
    s->write(out);
    s->disconnectFromHost();
    if (s->state() == QAbstractSocket::UnconnectedState)
        drop(c);
}

void LanEndpoint::drop(Conn *c)
{
    if (!m_conns.removeOne(c))
        return;
    auto after = std::move(c->after);
    c->deadline.stop();
    if (c->socket) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
    }
    // Later: this may run inside the connection's own timer or socket signal.
    c->deleteLater();
    // The connection is closed before anything the request asked for happens.
    if (after)
        after();
}

} // namespace kiv
