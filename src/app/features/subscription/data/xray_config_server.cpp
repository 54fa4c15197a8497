/*
 * Reads an Xray JSON configuration as one Server. _chosen picks the proxy outbound; _endpoint
 * finds its address and port in "vnext", then "servers", then the settings themselves; stream
 * settings and the top-level "remarks" supply the rest. isGroupBalancerConfig recognises
 * configurations written from proxy groups, and balancerFromConfig reads them with a wireguard
 * peer's endpoint and "udp" as the default network. Only a non-array "outbounds" throws
 * BodyFormatError; other missing or mistyped fields fall back to empty values.
 */
#include "features/subscription/data/xray_config_server.h"

#include "core/encoding/encoding.h"
#include "features/subscription/data/body_format_error.h"

#include <limits>

namespace kiv {

namespace {

// Unlike _has, a present key is turned into text whatever its kind.
QString _text(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? QString() : encoding::jsonTextForm(*it);
}

bool _has(const Json &object, const char *key)
{
    return object.is_object() && object.contains(key) && !object[key].is_null();
}

const Json &_object(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// These outbound kinds never lead to a server, so _chosen skips them.
bool _neverProxy(const QString &protocol)
{
    return protocol == QLatin1String("freedom") || protocol == QLatin1String("blackhole") ||
           protocol == QLatin1String("dns") || protocol == QLatin1String("loopback");
}

// The proxy outbound: tagged "proxy" first, else the first that can be one.
const Json *_chosen(const Json &config)
{
    const auto it = config.find("outbounds");
    if (it == config.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        throw BodyFormatError("\"outbounds\" is not a list");
    const Json *fallback = nullptr;
    // Non-object and never-proxy outbounds are skipped. A "proxy" tag wins even when another
    // candidate came first; otherwise the first candidate is used.
    for (const Json &ob : *it) {
        if (!ob.is_object() || _neverProxy(_text(ob, "protocol")))
            continue;
        if (_text(ob, "tag") == QLatin1String("proxy"))
            return &ob;
        if (!fallback)
            fallback = &ob;
    }
    return fallback;
}

// The first "vnext" entry, else the first "servers" entry, else the settings.
const Json &_endpoint(const Json &settings)
{
    static const Json empty = Json::object();
    // "vnext" is checked before "servers". A non-object first element gives the empty object
    // rather than falling through to the next key or to the settings.
    for (const char *key : {"vnext", "servers"}) {
        const auto it = settings.find(key);
        if (it != settings.end() && it->is_array() && !it->empty())
            return it->front().is_object() ? it->front() : empty;
    }
    return settings;
}

int _port(const Json &endpoint)
{
    // Takes an integer within int range, or text that parses as an int. So 443 and "443" give 443,
    // while -1, "abc" or a missing port give 0.
    const auto it = endpoint.find("port");
    if (it == endpoint.end())
        return 0;
    qint64 v = 0;
    if (jsonInt64(*it, v))
        return v >= 0 && v <= std::numeric_limits<int>::max() ? int(v) : 0;
    bool ok = false;
    const int p = encoding::jsonTextForm(*it).trimmed().toInt(&ok);
    return ok ? p : 0;
}

Json _withoutTag(const Json &outbound)
{
    // The stored outbound drops its tag.
    Json copy = outbound;
    copy.erase("tag");
    return copy;
}

} // namespace

std::optional<Server> serverFromXrayConfig(const Json &config, const QString &sourceText)
{
    if (!config.is_object())
        return std::nullopt;
    const Json *chosen = _chosen(config);
    if (!chosen)
        return std::nullopt;
    const Json &endpoint = _endpoint(_object(*chosen, "settings"));
    const Json &stream = _object(*chosen, "streamSettings");

    QString rawName;
    // The name comes from "remarks", else the outbound's tag, else the address, else a fixed
    // default name.
    if (_has(config, "remarks"))
        rawName = _text(config, "remarks");
    else if (_has(*chosen, "tag"))
        rawName = _text(*chosen, "tag");
    else if (_has(endpoint, "address"))
        rawName = _text(endpoint, "address");
    else
        rawName = QStringLiteral("Сервер");

    // Network defaults to "tcp" and security to "none" when streamSettings lacks them.
    return Server(sourceText, rawName, _text(*chosen, "protocol"), _text(endpoint, "address"), _port(endpoint),
                  _has(stream, "network") ? _text(stream, "network") : QStringLiteral("tcp"),
                  _has(stream, "security") ? _text(stream, "security") : QStringLiteral("none"), _withoutTag(*chosen),
                  config);
}

bool isGroupBalancerConfig(const Json &config)
{
    if (!config.is_object())
        return false;
    // The config must start with an outbound tagged "proxy-0", and some balancer's selector must
    // hold exactly "proxy-".
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array() || outbounds->empty() ||
        _text(outbounds->front(), "tag") != QLatin1String("proxy-0"))
        return false;
    const Json &routing = _object(config, "routing");
    const auto balancers = routing.find("balancers");
    if (balancers == routing.end() || !balancers->is_array())
        return false;
    for (const Json &b : *balancers) {
        const auto selector = b.is_object() ? b.find("selector") : b.end();
        if (b.is_object() && selector != b.end() && selector->is_array()) {
            for (const Json &s : *selector) {
                if (encoding::jsonTextForm(s) == QLatin1String("proxy-"))
                    return true;
            }
        }
    }
    return false;
}

std::optional<Server> balancerFromConfig(const Json &config, const QString &sourceText)
{
    std::optional<Server> plain = serverFromXrayConfig(config, sourceText);
    if (!plain)
        return plain;
    // Cannot be null here, because serverFromXrayConfig already found the same outbound.
    const Json *chosen = _chosen(config);
    const Json &settings = _object(*chosen, "settings");

    QString host = plain->host();
    int port = plain->port();
    // A wireguard endpoint is split at its last colon and brackets are removed, so
    // "[2001:db8::1]:51820" gives host "2001:db8::1" and port 51820. Without a colon, the whole
    // text is the host and the port is 0.
    if (plain->protocol() == QLatin1String("wireguard")) {
        // The member's link named the peer's endpoint, host ":" port.
        host.clear();
        port = 0;
        const auto peers = settings.find("peers");
        if (peers != settings.end() && peers->is_array() && !peers->empty()) {
            const QString endpoint = _text(peers->front(), "endpoint");
            const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
            host = colon < 0 ? endpoint : endpoint.left(colon);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            if (colon >= 0)
                port = endpoint.mid(colon + 1).trimmed().toInt();
        }
    }
    // A share link's server without a stream block, or without a network in it, is "udp".
    const Json &stream = _object(*chosen, "streamSettings");
    // Here the network defaults to "udp", not the "tcp" used for plain configurations.
    const QString network = _has(stream, "network") ? _text(stream, "network") : QStringLiteral("udp");
    return Server(sourceText, plain->rawName(), plain->protocol(), host, port, network, plain->security(),
                  plain->outbound(), config);
}

} // namespace kiv
