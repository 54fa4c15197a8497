#pragma once
// The hand-off receiver's small HTTP server on the local network: one request
// per connection, only from private IPv4 callers, with the head, the body, the
// time a request may take, the connections open at once and the bytes held
// across them all bounded before any handler sees it. The
// server itself is the network module's; without the module nothing listens.
#include "core/net/network_module.h"
#include "features/subscription/data/handoff/lan_head.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kiv {

using LanRequest = net::LanRequest;
using LanAnswer = net::LanAnswer;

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
        // A sender needs one connection at a time; the rest are spare for
        // a browser and for callers that give up.
        int maxConnections = 16;
        // A connection that has not finished its request in this time gives
        // its place to a new caller when every place is taken.
        int evictAfterMs = 1000;
        // Enough for a few full-size messages at once.
        qint64 maxBuffered = 4 * 1024 * 1024;
    };

    using Responder = net::LanServer::Responder;
    // Called when a request's head is in; what it gives answers the request
    // once the body is in.
    using Handler = net::LanServer::Handler;

    explicit LanEndpoint(Handler handler, QObject *parent = nullptr);
    LanEndpoint(Handler handler, Limits limits, QObject *parent = nullptr);
    ~LanEndpoint() override;

    // Listens on the IP address `address` at a port the system picks; false
    // when it cannot.
    bool listen(const QString &address);
    quint16 port() const;
    // Stops listening and drops every open connection.
    void close();

private:
    Handler m_handler;
    Limits m_limits;
    std::unique_ptr<net::LanServer> m_server;
};

} // namespace kiv
