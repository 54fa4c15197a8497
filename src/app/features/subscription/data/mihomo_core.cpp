/*
 * Turns a Clash proxy map into a Server that only the mihomo core dials. viaCore copies the map
 * through its JSON text, rejects a map whose type, name or server is a list or map, whose server
 * is empty or whose port the core refuses, and normalises the type into the app's protocol name.
 * From that name it picks udp or tcp and whether TLS is on. It keeps the copy under "mihomo" in
 * the outbound and as {"mihomo": map} source text. fromSaved parses that text back and sends it
 * through viaCore again, so stored servers and fresh ones are built the same way.
 */
#include "features/subscription/data/mihomo_core.h"

#include "core/encoding/encoding.h"

#include <limits>

namespace kiv::Mihomo {

namespace {

QString textOf(const Json &map, const char *key)
{
    const auto it = map.find(key);
    // A missing key gives an empty string; otherwise the value's text form comes from
    // encoding::jsonTextForm.
    return it == map.end() ? QString() : encoding::jsonTextForm(*it);
}

// The port, 0 when absent; none for a port the core refuses (not a whole
// number, or above 65535). Ports of 1 or less stay: they mark message rows.
std::optional<int> portOf(const Json &map)
{
    // A missing or null port gives 0. Integers are taken directly, and strings are trimmed and
    // parsed, so " 443 " gives 443, while "44a" and 70000 give none.
    const auto it = map.find("port");
    if (it == map.end() || it->is_null())
        return 0;
    qint64 v = 0;
    if (!jsonInt64(*it, v)) {
        if (!it->is_string())
            return std::nullopt;
        bool ok = false;
        v = fromStd(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (v > 65535 || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(v);
}

// A value that stands for one name or number, not a list or a map.
bool scalarOrAbsent(const Json &map, const char *key)
{
    const auto it = map.find(key);
    // A list or object under type, name or server makes the whole map unusable.
    return it == map.end() || it->is_primitive();
}

} // namespace

std::optional<Server> viaCore(const Json &proxy)
{
    if (!proxy.is_object())
        return std::nullopt;
    // Copy through the JSON text, so the server shares nothing with the caller's map.
    const std::string mapText = proxy.dump(-1, ' ', false, Json::error_handler_t::replace);
    Json copy = parseJson(mapText);
    if (!copy.is_object())
        return std::nullopt;

    for (const char *key : {"type", "name", "server"}) {
        if (!scalarOrAbsent(copy, key))
            return std::nullopt;
    }
    const QString host = textOf(copy, "server");
    if (host.isEmpty())
        return std::nullopt;
    const std::optional<int> port = portOf(copy);
    if (!port)
        return std::nullopt;

    // "hysteria" becomes "hysteria1", "wireguard" becomes "amneziawg", and "ss" becomes
    // "shadowtls" with the shadow-tls plugin or "shadowsocks" otherwise. Any other type is only
    // lowercased.
    QString protocol = textOf(copy, "type").toLower();
    if (protocol == QLatin1String("hysteria"))
        protocol = QStringLiteral("hysteria1");
    else if (protocol == QLatin1String("ss"))
        protocol = textOf(copy, "plugin") == QLatin1String("shadow-tls") ? QStringLiteral("shadowtls")
                                                                         : QStringLiteral("shadowsocks");
    else if (protocol == QLatin1String("wireguard"))
        protocol = QStringLiteral("amneziawg");

    // Only tuic, hysteria1 and amneziawg are marked as udp; all other protocols are tcp.
    const bool udp = protocol == QLatin1String("tuic") || protocol == QLatin1String("hysteria1") ||
                     protocol == QLatin1String("amneziawg");
    const auto tls = copy.find("tls");
    // TLS is on when "tls" is boolean true, or when the protocol always uses TLS, whatever the map
    // says.
    const bool tlsOn = (tls != copy.end() && tls->is_boolean() && tls->get<bool>()) ||
                       protocol == QLatin1String("tuic") || protocol == QLatin1String("hysteria1") ||
                       protocol == QLatin1String("anytls") || protocol == QLatin1String("shadowtls");

    // A map without "name" is named after its host.
    QString rawName = copy.contains("name") ? textOf(copy, "name") : host;

    // The source is built from the same text the copy was parsed from, so fromSaved rebuilds an
    // equal map.
    const std::string source = "{\"mihomo\":" + mapText + "}";
    Json outbound = Json::object();
    outbound["protocol"] = toStd(protocol);
    outbound["mihomo"] = std::move(copy);
    return Server(fromStd(source), std::move(rawName), protocol, host, *port,
                  udp ? QStringLiteral("udp") : QStringLiteral("tcp"),
                  tlsOn ? QStringLiteral("tls") : QStringLiteral("none"), std::move(outbound));
}

std::optional<Server> fromSaved(const QString &sourceText)
{
    // Any std::exception, a parse failure included, gives none instead of propagating.
    try {
        const Json j = parseJson(toStd(sourceText));
        if (!j.is_object())
            return std::nullopt;
        const auto m = j.find("mihomo");
        if (m == j.end() || !m->is_object())
            return std::nullopt;
        return viaCore(*m);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace kiv::Mihomo
