/*
 * Builds the Xray JSON text for one server: the document comes from the server's own raw
 * configuration or is assembled from its link, and then the provider noises, the buffer policy,
 * the desktop-app rules and the exclusions are applied to it in that order. For servers dialled
 * through mihomo in TUN mode, a mihomo direct step follows. planRouting reduces the settings, the
 * optional provider parameters and the subscription's routing profile to one RoutingPlan.
 * _fromLink turns that plan into DNS servers, four fixed outbounds and an ordered list of routing
 * rules. providerText and providerOn treat a missing provider as no value and as off.
 */
#include "features/vpn/config_builder.h"

#include "features/subscription/domain/server.h"
#include "features/subscription/domain/sub_routing.h"
#include "features/vpn/config_json.h"

namespace kiv {

using namespace config_json;

namespace {

// The routing decision for one link-built document: the mode actually used, the rule lists for the
// direct, proxy and block outbounds, and the DNS and domain strategy that go with them.
struct RoutingPlan
{
    // Global stays in place when the provider turns routing off, or when the chosen mode cannot
    // apply.
    RoutingMode mode = RoutingMode::global;
    QStringList direct;
    QStringList proxy;
    QStringList block;
    QString directDns;
    QString domainStrategy;
};

RoutingPlan planRouting(const AppSettings &settings, const std::optional<ProviderParams> &provider,
                        const std::optional<SubRouting> &profile)
{
    RoutingPlan plan;
    // flag yields an optional, so only an explicit false from the provider disables routing. A
    // missing key or a missing provider leaves it on.
    const bool routingOff = provider && provider->flag(QStringLiteral("routing-enable")) == false;
    if (!routingOff) {
        // Subscription mode needs a profile. With the setting at subscription but no profile,
        // neither branch matches and the plan stays global.
        if (settings.routingMode == RoutingMode::subscription && profile)
            plan.mode = RoutingMode::subscription;
        else if (settings.routingMode == RoutingMode::ruDirect)
            plan.mode = RoutingMode::ruDirect;
    }
    // Both start from the settings and only the subscription profile may override them below.
    plan.directDns = settings.directDns;
    plan.domainStrategy = settings.domainStrategy;
    switch (plan.mode) {
    case RoutingMode::subscription:
        // Dereferencing the profile is allowed because this mode is chosen only when the profile
        // is present.
        plan.direct = profile->directSites + profile->directIp;
        plan.proxy = profile->proxySites + profile->proxyIp;
        plan.block = profile->blockSites + profile->blockIp;
        // An empty override string is ignored, so the value from the settings stays.
        if (profile->domesticDnsIp && !profile->domesticDnsIp->isEmpty())
            plan.directDns = *profile->domesticDnsIp;
        if (profile->domainStrategy && !profile->domainStrategy->isEmpty())
            plan.domainStrategy = *profile->domainStrategy;
        break;
    case RoutingMode::global:
        plan.direct = {QStringLiteral("geoip:private")};
        break;
    case RoutingMode::ruDirect:
        plan.direct = {QStringLiteral("geosite:private"),
                       QStringLiteral("geosite:category-ru"),
                       QStringLiteral("geosite:ru-available-only-inside"),
                       QStringLiteral("domain:ru"),
                       QStringLiteral("domain:su"),
                       QStringLiteral("domain:xn--p1ai"),
                       QStringLiteral("geoip:private"),
                       QStringLiteral("geoip:ru")};
        break;
    }
    return plan;
}

// Every routing rule starts from this object with its "type" already set.
Json rule()
{
    Json r = newObject();
    r["type"] = "field";
    return r;
}

} // namespace

// Gives no value when there is no provider, and otherwise whatever the provider holds for the key,
// which may itself be none.
std::optional<QString> ConfigBuilder::providerText(const char *key) const
{
    if (!provider)
        return std::nullopt;
    return provider->text(QLatin1String(key));
}

// True only when a provider exists and its flag is present and true. Absent means off.
bool ConfigBuilder::providerOn(const char *key) const
{
    return provider && provider->flag(QLatin1String(key)) == true;
}

QString ConfigBuilder::build(const Server &server, const std::optional<SubRouting> &routing) const
{
    // A raw configuration skips planRouting entirely. Every step after this line edits either kind
    // of document.
    Json doc = server.hasConfig() ? _fromRaw(*server.config()) : _fromLink(server, routing);
    _applyNoises(doc);
    _applyNoLimit(doc, server);
    _applyDesktopApps(doc);
    _applyExcludes(doc);
    if (server.viaMihomo() && settings.proxyMode == ProxyMode::tun)
        _mihomoDirect(doc);
    return compactText(doc);
}

Json ConfigBuilder::_fromLink(const Server &server, const std::optional<SubRouting> &routing) const
{
    const RoutingPlan plan = planRouting(settings, provider, routing);
    const bool tun = settings.proxyMode == ProxyMode::tun;
    // The single ipv6 setting decides both the DNS query strategy and the domain strategy of the
    // direct outbound.
    const char *ipStrategy = settings.ipv6 ? "UseIP" : "UseIPv4";

    Json doc = newObject();
    doc["log"] = object("loglevel", utf8(settings.logLevel));
    doc["stats"] = Json::object();
    doc["policy"] = object("system", object("statsOutboundUplink", true, "statsOutboundDownlink", true));

    Json servers = Json::array();
    // The domestic server is added only when routing is on, and it comes before the remote one. It
    // answers only the listed domains and skips fallback; the remote DNS is always last.
    if (plan.mode != RoutingMode::global) {
        Json domestic = newObject();
        domestic["address"] = str(plan.directDns);
        domestic["domains"] = Json::array({"domain:ru", "domain:su", "domain:xn--p1ai"});
        domestic["skipFallback"] = true;
        servers.push_back(std::move(domestic));
    }
    servers.push_back(str(settings.remoteDns));
    Json dns = newObject();
    dns["tag"] = "dns-in";
    dns["queryStrategy"] = ipStrategy;
    dns["servers"] = std::move(servers);
    doc["dns"] = std::move(dns);

    doc["inbounds"] = _inbounds();

    Json outbounds = Json::array();
    // Xray uses the first outbound as the default, so traffic that no rule matches leaves through
    // the proxy.
    outbounds.push_back(_proxyOutbound(server));
    Json direct = newObject();
    direct["tag"] = "direct";
    direct["protocol"] = "freedom";
    direct["streamSettings"] = object("sockopt", object("domainStrategy", ipStrategy));
    outbounds.push_back(std::move(direct));
    outbounds.push_back(object("tag", "block", "protocol", "blackhole"));
    outbounds.push_back(object("tag", "dns-out", "protocol", "dns"));
    doc["outbounds"] = std::move(outbounds);

    Json rules = Json::array();
    // Xray tries rules in order and the first match wins. In TUN mode, port-53 traffic from the
    // adapter is handed to the dns-out outbound before any site rule can see it.
    if (tun) {
        Json r = rule();
        r["inboundTag"] = Json::array({"tun"});
        r["port"] = "53";
        r["outboundTag"] = "dns-out";
        rules.push_back(std::move(r));
    }
    // Queries sent to the domestic DNS address go direct, so that server is reached without the
    // tunnel.
    if (plan.mode != RoutingMode::global) {
        Json r = rule();
        r["ip"] = Json::array({str(plan.directDns)});
        r["port"] = "53";
        r["outboundTag"] = "direct";
        rules.push_back(std::move(r));
    }
    {
        // The DNS module's own queries, tagged dns-in, go through the proxy.
        Json r = rule();
        r["inboundTag"] = Json::array({"dns-in"});
        r["outboundTag"] = "proxy";
        rules.push_back(std::move(r));
    }
    if (settings.blockQuic) {
        Json r = rule();
        r["network"] = "udp";
        r["port"] = "443";
        r["outboundTag"] = "block";
        rules.push_back(std::move(r));
    }
    // The user's lists come before the plan's, so a user rule wins over the routing profile.
    // Within each group, block is checked before the rest.
    _addRules(rules, settings.blockRules, "block");
    _addRules(rules, settings.directRules, "direct");
    _addRules(rules, settings.proxyRules, "proxy");
    _addRules(rules, plan.block, "block");
    _addRules(rules, plan.proxy, "proxy");
    _addRules(rules, plan.direct, "direct");
    // Placed last, so BitTorrent traffic goes direct only when no earlier rule has taken it.
    if (settings.torrentDirect) {
        Json r = rule();
        r["protocol"] = Json::array({"bittorrent"});
        r["outboundTag"] = "direct";
        rules.push_back(std::move(r));
    }

    Json routingDoc = newObject();
    routingDoc["domainStrategy"] = str(plan.domainStrategy);
    routingDoc["rules"] = std::move(rules);
    doc["routing"] = std::move(routingDoc);
    return doc;
}

} // namespace kiv
