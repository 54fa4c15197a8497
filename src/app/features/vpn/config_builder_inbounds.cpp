// The local listeners: SOCKS and HTTP proxies and the TUN adapter.
#include "features/vpn/config_builder.h"

#include "features/vpn/config_json.h"

namespace kiv {

using namespace config_json;

namespace {
// Public resolver the TUN stack hands to the system; an address, so it works
// before any name can be resolved.
constexpr const char *kTunDnsServer = "1.1.1.1";
} // namespace

// In TUN mode the adapter comes first, and the SOCKS and HTTP listeners are added only when
// proxyWithVpn is set. Outside TUN mode only those two are made. Every inbound shares the same
// sniffing object.
Json ConfigBuilder::_inbounds() const
{
    const Json sniffing = _sniffing();
    Json list = Json::array();
    if (settings.proxyMode == ProxyMode::tun) {
        Json tun = newObject();
        tun["tag"] = "tun";
        tun["port"] = 0;
        tun["protocol"] = "tun";
        tun["settings"] = _tunSettings();
        tun["sniffing"] = sniffing;
        list.push_back(std::move(tun));
        if (!settings.proxyWithVpn)
            return list;
    }
    // allowLan binds to every interface; otherwise only the loopback address is used.
    const char *listen = settings.allowLan ? "0.0.0.0" : "127.0.0.1";
    Json socks = newObject();
    socks["tag"] = "socks";
    socks["port"] = settings.socksPort;
    socks["listen"] = listen;
    socks["protocol"] = "socks";
    // The SOCKS base allows UDP without authentication; _proxyAuth may switch it to a password.
    socks["settings"] = _proxyAuth(QStringLiteral("socks"), object("auth", "noauth", "udp", true));
    socks["sniffing"] = sniffing;
    list.push_back(std::move(socks));

    Json http = newObject();
    http["tag"] = "http";
    http["port"] = settings.httpPort;
    http["listen"] = listen;
    http["protocol"] = "http";
    http["settings"] = _proxyAuth(QStringLiteral("http"), Json::object());
    http["sniffing"] = sniffing;
    list.push_back(std::move(http));
    return list;
}

Json ConfigBuilder::_sniffing() const
{
    // When present, the provider's flag overrides the setting in either direction.
    const std::optional<bool> fromProvider =
        provider ? provider->flag(QStringLiteral("sniffing-enable")) : std::nullopt;
    Json s = newObject();
    s["enabled"] = fromProvider.value_or(settings.sniffing);
    s["destOverride"] = Json::array({"http", "tls", "quic"});
    // routeOnly uses the sniffed domain only for routing, not as the destination.
    s["routeOnly"] = true;
    return s;
}

// A provider in "manual" mode with both a user and a password wins, for example under the keys
// "socks-auth-mode", "socks-auth-user" and "socks-auth-password". Otherwise the settings' user
// applies. When that user is empty, the base is returned unchanged with no accounts.
Json ConfigBuilder::_proxyAuth(const QString &kind, Json base) const
{
    QString user;
    QString pass;
    const auto read = [this, &kind](const char *suffix) {
        return provider ? provider->text(kind + QLatin1String(suffix)) : std::nullopt;
    };
    const auto pUser = read("-auth-user");
    const auto pPass = read("-auth-password");
    const auto pMode = read("-auth-mode");
    if (pMode == QStringLiteral("manual") && pUser && pPass) {
        user = *pUser;
        pass = *pPass;
    } else {
        if (settings.proxyUser.isEmpty())
            return base;
        user = settings.proxyUser;
        pass = settings.proxyPass;
    }
    // Only SOCKS needs the auth switch; the HTTP listener takes the accounts alone.
    if (kind == QLatin1String("socks"))
        base["auth"] = "password";
    Json account = newObject();
    account["user"] = str(user);
    account["pass"] = str(pass);
    base["accounts"] = Json::array({std::move(account)});
    return base;
}

Json ConfigBuilder::_tunSettings() const
{
    Json t = newObject();
    t["name"] = str(tunInterfaceName(target));
    t["MTU"] = settings.mtu;
    t["gateway"] = Json::array({"172.19.0.1/30"});
    Json routes = Json::array({"0.0.0.0/0"});
    // The IPv6 default route is added only when ipv6 is on.
    if (settings.ipv6)
        routes.push_back("::/0");
    t["autoSystemRoutingTable"] = std::move(routes);
    t["autoOutboundsInterface"] = "auto";
    t["dns"] = Json::array({kTunDnsServer});
    // The provider's JSON is merged over the built settings key by key, so an "MTU" key there
    // replaces settings.mtu. Text that does not parse to an object leaves the settings as built.
    if (const auto custom = providerText("custom-tunnel-config")) {
        const Json extra = parseJson(custom->toStdString());
        if (extra.is_object()) {
            for (auto it = extra.begin(); it != extra.end(); ++it)
                t[it.key()] = it.value();
        }
    }
    return t;
}

} // namespace kiv
