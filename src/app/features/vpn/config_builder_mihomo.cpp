// The mihomo core's configuration for servers only mihomo can dial, and the
// local SOCKS listener both cores share.
#include "features/vpn/config_builder.h"

#include "features/subscription/domain/server.h"
#include "features/vpn/config_json.h"

#include <QRandomGenerator>

#include <array>

namespace kiv {

using namespace config_json;

namespace {

// Turns 16 random bytes into 32 lowercase hex digits. Each word is written from its most
// significant byte down, two digits per byte.
QString randomHex16()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString out;
    out.reserve(32);
    for (quint32 w : words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += QStringLiteral("%1").arg((w >> shift) & 0xff, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

const ConfigBuilder::MihomoAuth &ConfigBuilder::_mihomoAuth()
{
    // Made once per run from the system's secure source; never stored.
    static const MihomoAuth auth{randomHex16(), randomHex16()};
    // As a function-local static it is created on the first call. The Xray SOCKS outbound and the
    // mihomo listener then read the same pair for the rest of the run.
    return auth;
}

qint64 ConfigBuilder::_mihomoLocalPort() const
{
    // Moves aside when either local proxy already uses the port: a socksPort of 17891 gives 17892.
    return settings.socksPort == 17891 || settings.httpPort == 17891 ? 17892 : 17891;
}

std::optional<QString> ConfigBuilder::mihomoConfig(const Server &server) const
{
    const std::optional<Json> proxy = server.mihomoProxy();
    // Servers without a proxy map, or whose map is not an object, get no mihomo configuration.
    if (!proxy || !proxy->is_object())
        return std::nullopt;
    Json map = *proxy;
    makeRoom(map, 2);
    // The name must match the single "MATCH,kiv" rule below, which sends every connection through
    // this proxy.
    map["name"] = "kiv";
    // UDP is switched on when the key is missing or null, except for ssh. An explicit false is
    // kept.
    const bool noUdp = !map.contains("udp") || map["udp"].is_null();
    if (noUdp && !textIs(map, "type", "ssh"))
        map["udp"] = true;

    const MihomoAuth &auth = _mihomoAuth();
    Json doc = newObject(16);
    doc["socks-port"] = _mihomoLocalPort();
    doc["bind-address"] = "127.0.0.1";
    doc["allow-lan"] = false;
    // This is checked against the credentials that _proxyOutbound puts in the Xray outbound.
    doc["authentication"] = Json::array({str(auth.user + QLatin1Char(':') + auth.pass)});
    doc["skip-auth-prefixes"] = Json::array();
    doc["mode"] = "rule";
    doc["log-level"] = "warning";
    doc["ipv6"] = settings.ipv6;
    doc["unified-delay"] = true;
    doc["tcp-concurrent"] = true;
    doc["geo-auto-update"] = false;
    doc["profile"] = {{"store-selected", false}, {"store-fake-ip", false}};
    doc["proxies"] = Json::array({std::move(map)});
    doc["rules"] = Json::array({"MATCH,kiv"});
    return compactText(doc);
}

} // namespace kiv
