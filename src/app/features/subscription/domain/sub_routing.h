#pragma once
// A provider's routing profile, carried by a routing link whose last path
// segment is base64 JSON.
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv {

struct SubRouting
{
    QStringList directSites;
    QStringList directIp;
    QStringList proxySites;
    QStringList proxyIp;
    QStringList blockSites;
    QStringList blockIp;
    std::optional<QString> domainStrategy;
    std::optional<QString> domesticDnsIp;

    // None for no text, a text without "/", or a payload that does not read.
    static std::optional<SubRouting> parseHeader(const std::optional<QString> &text);

    bool operator==(const SubRouting &) const = default;
};

} // namespace kiv
