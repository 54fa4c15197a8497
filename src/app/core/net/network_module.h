#pragma once
// Sockets, interface lists and the proxied fetch live in a module of their own
// (kiv_network), loaded on first use: Qt Network and the libraries it brings
// cost memory at every start, and a start without data opens no socket.
// Only Qt Core types cross; the module needs nothing of the program.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kiv::net {

struct NetworkInterface
{
    QString name;
    // Addresses in the platform's order, as text.
    QStringList addresses;
    // The name people see; on Windows `name` is an internal one ("ethernet_32769").
    QString humanName;
};

struct LanRequest
{
    QByteArray method;
    QByteArray path; // the target without its query
    QByteArray body;
    QString peer; // the caller's address as text
};

struct LanAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // Runs once the answer is written and the connection closed.
    std::function<void()> after;
};

struct LanLimits
{
    qint64 maxBody = 0;
    qsizetype maxHead = 0;
    int requestMs = 0;
    // Connections open at once; a caller beyond them is closed at once,
    // unless an unfinished one older than `evictAfterMs` can make room.
    int maxConnections = 0;
    int evictAfterMs = 0;
    // Bytes of heads and bodies held across all connections.
    qint64 maxBuffered = 0;
};

// A small HTTP server: one request per connection, the head, the body, the
// time a request may take, the connections and the bytes held bounded before
// the handler sees anything.
class LanServer
{
public:
    // Answers a request once its body is in.
    using Responder = std::function<LanAnswer(const LanRequest &)>;
    // Called once a request's head is in (its body still empty), so it can
    // take what holds at the request's arrival; gives what answers it.
    using Handler = std::function<Responder(const LanRequest &head)>;
    // Whether a caller may send a request at all; one that may not gets a 404
    // and nothing it sends is read.
    using Admit = std::function<bool(const QString &peer)>;

    virtual ~LanServer() = default;
    // Listens on `address` at a port the system picks; false when it cannot.
    virtual bool listen(const QString &address) = 0;
    virtual quint16 port() const = 0;
    // Stops listening and drops every open connection without running their `after`.
    virtual void close() = 0;
};

class NetworkModule
{
public:
    virtual ~NetworkModule() = default;

    // Milliseconds until a direct TCP connection to host:port opened (a name is
    // looked up first); -1 when refused, unknown or not open within `timeoutMs`.
    virtual QCoro::Task<qint64> tcpConnect(QString host, quint16 port, int timeoutMs) = 0;
    // Writes `request` on a connection to 127.0.0.1:port and reads until the
    // peer closes. None when no connection within `connectTimeoutMs`, more than
    // `maxBytes` arrive, or the peer has not closed within `totalTimeoutMs`.
    virtual QCoro::Task<std::optional<QByteArray>>
    loopbackExchange(quint16 port, QByteArray request, int connectTimeoutMs, int totalTimeoutMs, qint64 maxBytes) = 0;
    // A port the system has just handed out on 127.0.0.1; 0 when none.
    virtual quint16 freeLoopbackPort() = 0;
    // Milliseconds a GET of `url` took through the HTTP proxy at
    // 127.0.0.1:proxyPort; -1 when it failed, timed out or answered 5xx.
    virtual QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs,
                                                       int totalTimeoutMs) = 0;
    // The interfaces that are up, without loopback ones.
    virtual QList<NetworkInterface> interfaces() = 0;
    virtual std::unique_ptr<LanServer> lanServer(LanServer::Handler handler, LanServer::Admit admit,
                                                 LanLimits limits) = 0;
};

// Loads the network module and libcurl on a worker, ahead of their first
// use: a library loading holds the loader's lock, which the GUI thread takes
// now and then (a first thread-local, a plugin), so a load under way when
// the list first shows would hold a frame.
void preloadOnWorker();

// Raised whenever the interface above changes: a module built from other
// sources refuses to load.
inline constexpr int kNetworkModuleVersion = 2;

// The module's one entry point, resolved by name:
// extern "C" NetworkModule *kiv_network_module(int version).
inline constexpr char kNetworkModuleEntry[] = "kiv_network_module";

// The module, loaded on the first call from the program's folder or the folder
// of the library holding this code; null when it cannot be loaded (said once
// in the log), and every caller then fails as without a network.
NetworkModule *networkModule();

} // namespace kiv::net
