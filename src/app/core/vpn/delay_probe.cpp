/*
 * Rewrites a core config for delay probing and times a fetch through its proxy port via the
 * network module.
 */
#include "core/vpn/delay_probe.h"

#include "core/json.h"

#include "core/net/network_module.h"

#include <QUrl>

namespace kiv {

std::optional<QByteArray> probeConfig(const QString &config, quint16 port)
{
    Json doc = parseJson(config.toStdString());
    if (!doc.is_object())
        return std::nullopt;
    Json inbound = Json::object();
    inbound["tag"] = "ping";
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = port;
    inbound["protocol"] = "http";
    inbound["settings"] = Json::object();
    // Any inbounds the config already had are replaced by the single "ping" inbound.
    doc["inbounds"] = Json::array({inbound});
    Json rule = Json::object();
    rule["type"] = "field";
    rule["inboundTag"] = Json::array({"ping"});
    rule["outboundTag"] = "proxy";
    Json routing = Json::object();
    routing["rules"] = Json::array({rule});
    // The whole routing object is replaced, so the config's own rules and other routing keys are
    // dropped and only the ping rule remains.
    doc["routing"] = std::move(routing);
    return QByteArray::fromStdString(doc.dump());
}

QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs, int totalTimeoutMs)
{
    const QUrl target(url);
    const QString scheme = target.scheme();
    // Anything other than a valid http or https URL returns -1 without touching the network, as
    // does a missing network module.
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return -1;
    net::NetworkModule *module = net::networkModule();
    if (!module)
        co_return -1;
    co_return co_await module->timedFetchThroughProxy(url, proxyPort, connectTimeoutMs, totalTimeoutMs);
}

} // namespace kiv
