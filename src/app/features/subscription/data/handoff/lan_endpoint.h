#pragma once
// The hand-off receiver's small HTTP server on the local network: one request
// per connection, only from private IPv4 callers, with the head, the body and
// the time a request may take all bounded before any handler sees it. The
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
    };

    using Handler = std::function<LanAnswer(const LanRequest &)>;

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
