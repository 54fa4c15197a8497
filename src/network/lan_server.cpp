#include "network/lan_server.h"

#include "features/subscription/data/handoff/lan_head.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kiv::network {

namespace {

using net::LanAnswer;
using net::LanRequest;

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

class Server final : public QObject, public net::LanServer
{
public:
    Server(Handler handler, Admit admit, net::LanLimits limits)
        : m_handler(std::move(handler)), m_admit(std::move(admit)), m_limits(limits), m_server(new QTcpServer(this))
    {
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    ~Server() override { close(); }

    bool listen(const QString &address) override
    {
        const QHostAddress host(address);
        return !host.isNull() && m_server->listen(host, 0);
    }

    quint16 port() const override { return m_server->serverPort(); }

    void close() override
    {
        m_server->close();
        const auto conns = m_conns;
        for (Conn *c : conns) {
            // Dropped without what their requests asked for.
            c->after = nullptr;
            drop(c);
        }
    }

private:
    struct Conn : QObject
    {
        QPointer<QTcpSocket> socket;
        QTimer deadline{this};
        QByteArray buffer;
        std::optional<LanHead> head;
        bool answered = false;
        std::function<void()> after;
    };

    void accept()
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
            // Anyone not admitted learns nothing, and nothing of what it sends is read.
            if (!m_admit || !m_admit(s->peerAddress().toString())) {
                answer(c, LanAnswer{404, {}, {}, {}});
                continue;
            }
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, c] { read(c); });
            read(c);
        }
    }

    void read(Conn *c)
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
        const LanRequest r{c->head->method, c->head->path, c->buffer, c->socket->peerAddress().toString()};
        answer(c, m_handler ? m_handler(r) : LanAnswer{404, {}, {}, {}});
    }

    void answer(Conn *c, LanAnswer a)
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

    void drop(Conn *c)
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

    Handler m_handler;
    Admit m_admit;
    net::LanLimits m_limits;
    QTcpServer *m_server;
    QList<Conn *> m_conns;
};

} // namespace

std::unique_ptr<net::LanServer> makeLanServer(net::LanServer::Handler handler, net::LanServer::Admit admit,
                                              net::LanLimits limits)
{
    return std::make_unique<Server>(std::move(handler), std::move(admit), limits);
}

} // namespace kiv::network
