// Servers that arrive as a whole Xray configuration, and the probe document
// of the real-delay check.
#include "features/vpn/config_builder.h"

#include "core/net/ip_literal.h"
#include "features/subscription/domain/server.h"
#include "features/vpn/config_json.h"

#include <algorithm>

namespace kiv {

using namespace config_json;

namespace {

// True only when host parses as an IP literal that is a loopback address; a host name gives false.
bool isLoopback(const QString &host)
{
    const std::optional<net::IpLiteral> ip = net::IpLiteral::parse(host);
    return ip && ip->isLoopback();
}

// A provider's "api" block stays, but the core's control interface listens
// on loopback only: from another address anyone could steer the core.
void apiOnLoopback(Json &doc)
{
    if (!hasObject(doc, "api"))
        return;
    Json &api = doc["api"];
    const auto listen = api.find("listen");
    if (listen == api.end() || !listen->is_string())
        return;
    const QString value = fromStd(listen->get<std::string>());
    QString host = value;
    QString port;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        host = value.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0 && value.mid(close + 1).startsWith(QLatin1Char(':')))
            port = value.mid(close + 2);
    } else if (value.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        host = value.left(colon);
        port = value.mid(colon + 1);
    } else if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); })) {
        host.clear();
        port = value;
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || isLoopback(host))
        return;
    *listen = toStd(port.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.1:") + port);
}

} // namespace

// Forces the log level, stats, outbound counters, the app's inbounds and a default DNS block onto
// a provider's configuration, filters geo entries and moves the api listener to loopback. It then
// adds any missing direct and block outbounds and, in TUN mode, the dns-out route. A non-object
// input becomes an empty object and so fails at the outbounds check.
Json ConfigBuilder::_fromRaw(Json config) const
{
    Json doc = config.is_object() ? std::move(config) : Json::object();
    // Room for the up to six top-level keys set below.
    makeRoom(doc, 6);
    // Taken out and put back in their places below.
    Json policy = hasObject(doc, "policy") ? std::move(doc["policy"]) : Json::object();
    Json system = hasObject(policy, "system") ? std::move(policy["system"]) : Json::object();
    // Both counters are switched on whatever the provider set; the rest of its system policy is
    // kept.
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    policy["system"] = std::move(system);

    doc["log"] = object("loglevel", utf8(settings.logLevel));
    doc["stats"] = Json::object();
    doc["policy"] = std::move(policy);
    doc["inbounds"] = _inbounds();
    // A provider's own dns block is kept; one is built from settings only when it is absent.
    if (!hasObject(doc, "dns")) {
        Json dns = newObject();
        dns["queryStrategy"] = settings.ipv6 ? "UseIP" : "UseIPv4";
        dns["servers"] = Json::array({str(settings.remoteDns)});
        doc["dns"] = std::move(dns);
    }
    _dropUnknownGeo(doc);
    apiOnLoopback(doc);

    // Checked after the rewrites above; a configuration without an outbounds array is refused.
    if (!hasArray(doc, "outbounds"))
        throw ConfigBuildError("configuration has no outbounds list");
    Json &outbounds = doc["outbounds"];
    if (!hasTag(outbounds, "direct"))
        outbounds.push_back(object("tag", "direct", "protocol", "freedom"));
    if (!hasTag(outbounds, "block"))
        outbounds.push_back(object("tag", "block", "protocol", "blackhole"));

    if (settings.proxyMode == ProxyMode::tun) {
        if (!hasTag(outbounds, "dns-out"))
            outbounds.push_back(object("tag", "dns-out", "protocol", "dns"));
        if (!hasObject(doc, "routing"))
            doc["routing"] = Json::object();
        Json &routing = doc["routing"];
        if (!hasArray(routing, "rules"))
            routing["rules"] = Json::array();
        Json r = newObject();
        r["type"] = "field";
        r["inboundTag"] = Json::array({"tun"});
        r["port"] = "53";
        r["outboundTag"] = "dns-out";
        // Placed first so that DNS from the tun inbound is caught before any provider rule; later
        // insertions use afterDnsOut to stay behind it.
        routing["rules"].insert(routing["rules"].begin(), std::move(r));
    }
    return doc;
}

QString ConfigBuilder::buildForPing(const Server &server) const
{
    Json doc;
    if (server.hasConfig()) {
        doc = *server.config();
        // A whole configuration keeps its outbounds and routing but loses its inbounds, so the
        // probe opens none of the provider's listeners.
        doc["inbounds"] = Json::array();
        apiOnLoopback(doc);
    } else {
        doc = Json::object();
        doc["log"] = object("loglevel", "none");
        Json outbounds = Json::array();
        // The proxy outbound goes first, the one Xray uses when no rule picks another.
        outbounds.push_back(_proxyOutbound(server));
        outbounds.push_back(object("protocol", "freedom", "tag", "direct"));
        doc["outbounds"] = std::move(outbounds);
    }
    return compactText(doc);
}

} // namespace kiv
