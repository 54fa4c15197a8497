// The module's entry point: the one symbol it exports.
#include "core/net/network_module.h"
#include "network/interfaces.h"
#include "network/lan_server.h"
#include "network/proxied_fetch.h"
#include "network/sockets.h"

namespace kiv::network {

namespace {

// Forwards each interface call to the free functions of the module's other files and holds no
// state of its own.
class Module final : public net::NetworkModule
{
public:
    QCoro::Task<qint64> tcpConnect(QString host, quint16 port, int timeoutMs) override
    {
        return network::tcpConnect(std::move(host), port, timeoutMs);
    }

    QCoro::Task<std::optional<QByteArray>> loopbackExchange(quint16 port, QByteArray request, int connectTimeoutMs,
                                                            int totalTimeoutMs, qint64 maxBytes) override
    {
        return network::loopbackExchange(port, std::move(request), connectTimeoutMs, totalTimeoutMs, maxBytes);
    }

    quint16 freeLoopbackPort() override { return network::freeLoopbackPort(); }

    QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs,
                                               int totalTimeoutMs) override
    {
        return network::timedFetchThroughProxy(std::move(url), proxyPort, connectTimeoutMs, totalTimeoutMs);
    }

    QList<net::NetworkInterface> interfaces() override { return network::interfaces(); }

    std::unique_ptr<net::LanServer> lanServer(net::LanServer::Handler handler, net::LanServer::Admit admit,
                                              net::LanLimits limits) override
    {
        return makeLanServer(std::move(handler), std::move(admit), limits);
    }
};

} // namespace

} // namespace kiv::network

extern "C" Q_DECL_EXPORT kiv::net::NetworkModule *kiv_network_module(int version)
{
    // A caller built against another interface version gets null and must not use the module.
    if (version != kiv::net::kNetworkModuleVersion)
        return nullptr;
    // Never destroyed: the program may still hold tasks and servers at exit.
    static kiv::net::NetworkModule *const module = new kiv::network::Module;
    // Every caller gets the same object; as a function-local static, it is created once even when
    // called from several threads.
    return module;
}
