/*
 * Serves one HTTP request per TCP connection and then closes it. accept admits or refuses a
 * caller. read gathers the head up to maxHead bytes, parses it and asks the handler for a
 * Responder, then waits for Content-Length body bytes and lets the responder build the answer.
 * answer writes the response and half-closes, and drop removes the connection and runs its after
 * callback. m_buffered counts the bytes held by all connections against maxBuffered; a connection
 * that finds no room is marked starved and is read again from m_retry once bytes are released.
 */
#include "network/lan_server.h"

#include "features/subscription/data/handoff/lan_head.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace kiv::network {

namespace {

using net::LanAnswer;
using net::LanRequest;

// Gives the reason phrase of the status line; any code other than the three the server sends gets
// a generic word.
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

// What a connection's socket holds before we read it: the rest waits in the
// system's buffers, so a caller that sends much costs nothing of ours.
constexpr qint64 kSocketBuffer = 16 * 1024;

// Owns the listening socket and every connection. m_conns lists the connections not yet dropped,
// and a Conn pointer is only touched while it is listed.
class Server final : public QObject, public net::LanServer
{
public:
    Server(Handler handler, Admit admit, net::LanLimits limits)
        : m_handler(std::move(handler)), m_admit(std::move(admit)), m_limits(limits), m_server(new QTcpServer(this))
    {
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_retry.setSingleShot(true);
        // The retry timer wakes the connections that stopped reading for lack of shared buffer
        // room.
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] { feedStarved(); });
    }

    ~Server() override { close(); }

    bool listen(const QString &address) override
    {
        const QHostAddress host(address);
        // Port 0 lets the system pick, and port() reports the choice afterwards; an address that
        // does not parse fails without listening.
        return !host.isNull() && m_server->listen(host, 0);
    }

    quint16 port() const override { return m_server->serverPort(); }

    void close() override
    {
        m_server->close();
        m_retry.stop();
        // Iterates over a copy because drop removes entries from m_conns.
        const auto conns = m_conns;
        for (Conn *c : conns) {
            // Dropped without what their requests asked for.
            c->after = nullptr;
            drop(c);
        }
    }

private:
    // Holds the state of one connection from accept to drop; it has no parent and is deleted only
    // through drop's deleteLater.
    struct Conn : QObject
    {
        QPointer<QTcpSocket> socket;
        QTimer deadline{this};
        QElapsedTimer age;
        QByteArray buffer;
        // Set once the head is parsed; from then on the buffer holds only body bytes.
        std::optional<LanHead> head;
        Responder responder;
        bool answered = false;
        // Waits for bytes held by others to be let go.
        bool starved = false;
        // Taken from the answer and run by drop once the connection is gone.
        std::function<void()> after;
    };

    void accept()
    {
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            // Full: room only at the cost of a caller that has had its chance.
            if (m_conns.size() >= m_limits.maxConnections && !evictOldest(nullptr)) {
                s->abort();
                s->deleteLater();
                continue;
            }
            auto *c = new Conn;
            c->socket = s;
            c->age.start();
            s->setReadBufferSize(kSocketBuffer);
            m_conns.append(c);
            c->deadline.setSingleShot(true);
            // The first expiry answers 400 to a request that stalled. Because answer restarts the
            // deadline, a second expiry drops a peer that never closed.
            QObject::connect(&c->deadline, &QTimer::timeout, this, [this, c] {
                if (!c->answered)
                    answer(c, LanAnswer{400, {}, {}, {}});
                else
                    drop(c);
            });
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
            // One deadline covers the whole request: the head and the body must both arrive within
            // requestMs.
            c->deadline.start(m_limits.requestMs);
            // Anyone not admitted learns nothing, and nothing of what it sends is read.
            if (!m_admit || !m_admit(s->peerAddress().toString())) {
                answer(c, LanAnswer{404, {}, {}, {}});
                continue;
            }
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, c] { read(c); });
            // Reads at once, because bytes may already have arrived before readyRead was
            // connected.
            read(c);
        }
    }

    // Drops the unfinished connection open longest (of those holding bytes,
    // when `holding`), when it has been open long enough; false when there is none.
    bool evictOldest(Conn *keep, bool holding = false)
    {
        // Example: with evictAfterMs 5000, a connection open 3000 ms is not evicted, so a full
        // server refuses the newcomer instead.
        Conn *oldest = nullptr;
        for (Conn *c : std::as_const(m_conns))
            if (c != keep && !c->answered && (!holding || !c->buffer.isEmpty()) &&
                (!oldest || c->age.elapsed() > oldest->age.elapsed()))
                oldest = c;
        if (!oldest || oldest->age.elapsed() < m_limits.evictAfterMs)
            return false;
        drop(oldest);
        return true;
    }

    // Moves up to `max` bytes from the socket into the connection's buffer,
    // within what all connections may hold together.
    void take(Conn *c, qint64 max)
    {
        // n is first cut to what the socket holds, then to the shared room; evicting the holders
        // of bytes may widen that room.
        qint64 n = std::min(max, c->socket->bytesAvailable());
        if (n <= 0)
            return;
        // Evicts the oldest byte-holding connections other than c until n fits, or until no
        // connection is old enough.
        while (m_buffered + n > m_limits.maxBuffered && evictOldest(c, true)) {
        }
        n = std::min(n, m_limits.maxBuffered - m_buffered);
        // Example: maxBuffered 100, m_buffered 90, n 30 with no eviction possible: n becomes 10,
        // which is less than wanted, so c is marked starved and retried later.
        if (n < std::min(max, c->socket->bytesAvailable())) {
            c->starved = true;
            if (!m_retry.isActive())
                m_retry.start(std::max(50, m_limits.evictAfterMs / 4));
        }
        if (n <= 0)
            return;
        const QByteArray data = c->socket->read(n);
        c->buffer += data;
        m_buffered += data.size();
    }

    // Returns a connection's bytes to the shared count and lets the starved connections try again.
    void release(Conn *c, qsizetype bytes)
    {
        c->buffer.remove(0, bytes);
        m_buffered -= bytes;
        scheduleFeed();
    }

    void scheduleFeed()
    {
        // A zero delay runs the feeding from the event loop, not inside the caller that released
        // the bytes.
        if (std::any_of(m_conns.begin(), m_conns.end(), [](const Conn *c) { return c->starved; }))
            m_retry.start(0);
    }

    void feedStarved()
    {
        // Works on a copy because read can answer and drop connections; the contains check skips
        // the ones already dropped.
        const auto conns = m_conns;
        for (Conn *c : conns) {
            if (m_conns.contains(c) && c->starved) {
                c->starved = false;
                read(c);
            }
        }
    }

    void read(Conn *c)
    {
        if (c->answered || !c->socket)
            return;
        if (!c->head) {
            // The buffer holds at most maxHead + 4 bytes in total: a head of maxHead bytes plus
            // the CRLFCRLF that ends it.
            take(c, m_limits.maxHead + 4 - c->buffer.size());
            const qsizetype end = c->buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                // More than maxHead bytes with no blank line means the head is too long.
                if (c->buffer.size() > m_limits.maxHead)
                    answer(c, LanAnswer{400, {}, {}, {}});
                return;
            }
            c->head = parseLanHead(c->buffer.left(end));
            if (!c->head || c->head->contentLength > m_limits.maxBody) {
                answer(c, LanAnswer{400, {}, {}, {}});
                return;
            }
            // Releases the head and its blank line; what remains is the start of the body.
            release(c, end + 4);
            const LanRequest arrived{c->head->method, c->head->path, {}, c->socket->peerAddress().toString()};
            // The handler sees the method, path and peer before the body is read; the check below
            // stops if the connection was answered or lost its socket in the meantime.
            c->responder = m_handler ? m_handler(arrived) : Responder();
            if (c->answered || !c->socket)
                return;
        }
        const qint64 want = c->head->contentLength;
        if (c->buffer.size() < want)
            take(c, want - c->buffer.size());
        if (c->buffer.size() < want)
            return;
        // Bytes past contentLength are cut off and taken out of the count; the connection closes
        // after the answer anyway.
        if (c->buffer.size() > want) {
            m_buffered -= c->buffer.size() - want;
            c->buffer.truncate(want);
        }
        const LanRequest r{c->head->method, c->head->path, c->buffer, c->socket->peerAddress().toString()};
        // A missing responder gives 404.
        answer(c, c->responder ? c->responder(r) : LanAnswer{404, {}, {}, {}});
    }

    // A second call, or a call after the socket is gone, does nothing.
    void answer(Conn *c, LanAnswer a)
    {
        if (c->answered || !c->socket)
            return;
        c->answered = true;
        c->starved = false;
        c->responder = nullptr;
        // The request bytes are no longer needed, and releasing them may wake starved connections.
        release(c, c->buffer.size());
        c->after = std::move(a.after);
        // Every response closes the connection, so Content-Length always describes the whole body
        // and no keep-alive state exists.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
        if (!a.contentType.isEmpty())
            out += "Content-Type: " + a.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        QTcpSocket *s = c->socket;
        // Bytes the peer sends from here on are no longer read.
        QObject::disconnect(s, &QTcpSocket::readyRead, this, nullptr);
        // A caller that does not take the answer is dropped after the same time.
        c->deadline.start(m_limits.requestMs);
        s->write(out);
        s->disconnectFromHost();
        // If the socket already closed, it is dropped now; otherwise the disconnected signal or
        // the restarted deadline drops it.
        if (s->state() == QAbstractSocket::UnconnectedState)
            drop(c);
    }

    void drop(Conn *c)
    {
        // A false result means the connection was already dropped, so a second call does nothing.
        if (!m_conns.removeOne(c))
            return;
        auto after = std::move(c->after);
        // Keeps m_buffered equal to the sum of the listed connections' buffers.
        m_buffered -= c->buffer.size();
        c->buffer.clear();
        c->starved = false;
        c->responder = nullptr;
        c->deadline.stop();
        if (c->socket) {
            // Cutting this server's slots first keeps the disconnected signal from abort away from
            // drop.
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        // Later: this may run inside the connection's own timer or socket signal.
        c->deleteLater();
        scheduleFeed();
        // The connection is closed before anything the request asked for happens.
        if (after)
            after();
    }

    Handler m_handler;
    Admit m_admit;
    net::LanLimits m_limits;
    QTcpServer *m_server;
    QList<Conn *> m_conns;
    // Bytes held in the buffers of all connections.
    qint64 m_buffered = 0;
    // A single-shot timer, started by take and scheduleFeed, that fires feedStarved.
    QTimer m_retry;
};

} // namespace

// The caller owns the server; destroying it closes every connection.
std::unique_ptr<net::LanServer> makeLanServer(net::LanServer::Handler handler, net::LanServer::Admit admit,
                                              net::LanLimits limits)
{
    return std::make_unique<Server>(std::move(handler), std::move(admit), limits);
}

} // namespace kiv::network
