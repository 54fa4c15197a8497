// A document's rules as a routing link: sites and addresses sent direct,
// through the proxy or blocked.
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/mihomo_values.h"

#include <QByteArray>

namespace kiv::Mihomo {

namespace {

Json _list(const QStringList &items)
{
    Json out = Json::array();
    for (const QString &item : items)
        out.push_back(toStd(item));
    return out;
}

} // namespace

// Each rule line adds entries to the direct, proxy or block lists, by its target. Only the kinds
// handled below are kept; all others are ignored. The result is none when "rules" is absent or
// empty, or when no rule gives an entry.
std::optional<QString> Document::routingHeader() const
{
    const YamlValue *rules = listBlock(m_doc, "rules");
    if (!rules || rules->items().empty())
        return std::nullopt;

    // direct, proxy, block
    QStringList sites[3];
    QStringList ips[3];
    bool globalProxy = true;
    for (const YamlValue &rule : rules->items()) {
        // Each part is trimmed, so "DOMAIN-SUFFIX, example.com, DIRECT" becomes ["DOMAIN-SUFFIX",
        // "example.com", "DIRECT"].
        QStringList parts = rule.qtext().split(QLatin1Char(','));
        for (QString &part : parts)
            part = part.trimmed();
        // split always returns at least one part, so front() is defined even for an empty rule.
        const QString &kind = parts.front();
        if (kind == QLatin1String("MATCH") || kind == QLatin1String("FINAL")) {
            // The last MATCH or FINAL rule decides, and only a DIRECT target turns global proxying
            // off.
            globalProxy = parts.size() < 2 || parts[1] != QLatin1String("DIRECT");
            continue;
        }
        if (parts.size() < 3)
            continue;
        const QString &target = parts[2];
        // DIRECT maps to 0 and any target starting with "REJECT" maps to 2; any other target, such
        // as a group or proxy name, maps to 1.
        const int to = target == QLatin1String("DIRECT") ? 0 : target.startsWith(QLatin1String("REJECT")) ? 2 : 1;
        const QString &v = parts[1];
        if (kind == QLatin1String("DOMAIN"))
            sites[to] << QStringLiteral("full:") + v;
        else if (kind == QLatin1String("DOMAIN-SUFFIX"))
            sites[to] << QStringLiteral("domain:") + v;
        else if (kind == QLatin1String("DOMAIN-KEYWORD"))
            sites[to] << QStringLiteral("keyword:") + v;
        else if (kind == QLatin1String("DOMAIN-REGEX"))
            sites[to] << QStringLiteral("regexp:") + v;
        else if (kind == QLatin1String("GEOSITE"))
            sites[to] << QStringLiteral("geosite:") + v.toLower();
        else if (kind == QLatin1String("GEOIP"))
            ips[to] << QStringLiteral("geoip:") + v.toLower();
        else if (kind == QLatin1String("IP-CIDR") || kind == QLatin1String("IP-CIDR6"))
            ips[to] << v;
    }
    bool any = false;
    for (int i = 0; i < 3; ++i)
        any = any || !sites[i].isEmpty() || !ips[i].isEmpty();
    // A document whose only rule is MATCH therefore yields no link.
    if (!any)
        return std::nullopt;

    Json profile = Json::object();
    profile["Name"] = "Mihomo";
    profile["GlobalProxy"] = globalProxy ? "true" : "false";
    profile["DirectSites"] = _list(sites[0]);
    profile["DirectIp"] = _list(ips[0]);
    profile["ProxySites"] = _list(sites[1]);
    profile["ProxyIp"] = _list(ips[1]);
    profile["BlockSites"] = _list(sites[2]);
    profile["BlockIp"] = _list(ips[2]);
    profile["DomainStrategy"] = "IPIfNonMatch";
    const QByteArray json = QByteArray::fromStdString(profile.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The JSON profile is Base64url-encoded after the routing link prefix.
    return QStringLiteral("happ://routing/onadd/") + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace kiv::Mihomo
