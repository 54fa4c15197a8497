#pragma once
// The hand-off receiver's small HTTP server on the local network: one request
// per connection, only from private IPv4 callers, with the head, the body and
// the time a request may take all bounded before any handler sees it.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace kiv {

struct LanRequest
{
    QByteArray method;
    QByteArray path; // the target without its query
    QByteArray body;
    QHostAddress peer;
};

struct LanAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // Runs once the answer is written and the connection closed.
    std::function<void()> after;
};

// The head of a request: "METHOD SP target SP HTTP/1.x" and its headers.
struct LanHead
{
    QByteArray method;
    QByteArray path;
    qint64 contentLength = 0;
};

// Reads a request head (everything before the empty line). None when the
// request line or a header is malformed, the length is not a plain number
// or given twice differently, or the body comes in chunks.
std::optional<LanHead> parseLanHead(const QByteArray &head);

class LanEndpoint : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // 262144 characters take at most this much UTF-8.
        qint64 maxBody = 3 * 262144;
        qsizetype maxHead = 16 * 1024;
        int requestMs = 5000;
    };

    using Handler = std::function<LanAnswer(const LanRequest &)>;

    explicit LanEndpoint(Handler handler, QObject *parent = nullptr);
    LanEndpoint(Handler handler, Limits limits, QObject *parent = nullptr);
    ~LanEndpoint() override;

    // Listens on `address` at a port the system picks; false when it cannot.
    bool listen(const QHostAddress &address);
    quint16 port() const;
    // Stops listening and drops every open connection.
    void close();

private:
    struct Conn;
    void accept();
    void read(Conn *c);
    void answer(Conn *c, LanAnswer a);
    void drop(Conn *c);

    Handler m_handler;
    Limits m_limits;
    QTcpServer *m_server;
    QList<Conn *> m_conns;
};

} // namespace kiv
