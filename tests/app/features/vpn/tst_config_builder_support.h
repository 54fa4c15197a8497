#pragma once
// Builders of test inputs for the configuration tests.
#include "core/json.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"
#include "features/subscription/domain/sub_routing.h"

#include <QString>

#include <optional>

namespace kiv::test {

inline QString q(const Json &j, const char *key)
{
    return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>())
                                                                  : QString();
}

// A server around an Xray outbound, with the derived fields read from it.
inline Server serverOf(const Json &outbound, std::optional<Json> config = std::nullopt)
{
    QString host;
    int port = 0;
    if (outbound.contains("settings") && outbound["settings"].is_object()) {
        const Json &s = outbound["settings"];
        const Json *e = &s;
        for (const char *key : {"vnext", "servers"}) {
            if (s.contains(key) && s[key].is_array() && !s[key].empty()) {
                e = &s[key][0];
                break;
            }
        }
        host = q(*e, "address");
        if (e->contains("port") && (*e)["port"].is_number_integer())
            port = (*e)["port"].get<int>();
    }
    const Json stream = outbound.value("streamSettings", Json::object());
    QString network = q(stream, "network");
    QString security = q(stream, "security");
    QString protocol = q(outbound, "protocol");
    if (outbound.contains("mihomo")) {
        host = q(outbound["mihomo"], "server");
        port = outbound["mihomo"].value("port", 0);
    }
    const QString source = config ? QString::fromStdString(config->dump()) : QString::fromStdString(outbound.dump());
    return Server(source, QStringLiteral("Test server"), protocol, host, port,
                  network.isEmpty() ? QStringLiteral("tcp") : network,
                  security.isEmpty() ? QStringLiteral("none") : security, outbound, config);
}

// The default settings with the given keys changed.
inline AppSettings settingsWith(const Json &patch)
{
    Json j = AppSettings().toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        j[it.key()] = it.value();
    return AppSettings::fromJson(j);
}

inline std::optional<ProviderParams> providerOf(const Json &j)
{
    if (j.is_null())
        return std::nullopt;
    ProviderParams::Map map;
    for (auto it = j.begin(); it != j.end(); ++it)
        map.emplace_back(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    return ProviderParams(map);
}

inline QStringList listOf(const Json &j, const char *key)
{
    QStringList out;
    if (j.contains(key))
        for (const Json &e : j[key])
            out << QString::fromStdString(e.get<std::string>());
    return out;
}

inline std::optional<SubRouting> routingOf(const Json &j)
{
    if (j.is_null())
        return std::nullopt;
    SubRouting r;
    r.directSites = listOf(j, "DirectSites");
    r.directIp = listOf(j, "DirectIp");
    r.proxySites = listOf(j, "ProxySites");
    r.proxyIp = listOf(j, "ProxyIp");
    r.blockSites = listOf(j, "BlockSites");
    r.blockIp = listOf(j, "BlockIp");
    if (j.contains("DomainStrategy"))
        r.domainStrategy = q(j, "DomainStrategy");
    if (j.contains("DomesticDNSIP"))
        r.domesticDnsIp = q(j, "DomesticDNSIP");
    return r;
}

} // namespace kiv::test
