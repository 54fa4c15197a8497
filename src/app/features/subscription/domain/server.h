#pragma once
// One connectable endpoint. Immutable: an edit builds a new server. Only
// `sourceText` is stored; everything else is derived from it when read.
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv {

class Server
{
public:
    Server() = default;
    Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
           QString security, Json outbound, std::optional<Json> config = std::nullopt,
           std::optional<QString> customId = std::nullopt);

    const QString &sourceText() const { return m_sourceText; }
    const QString &rawName() const { return m_rawName; }
    const QString &protocol() const { return m_protocol; }
    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const QString &network() const { return m_network; }
    const QString &security() const { return m_security; }
    const Json &outbound() const { return m_outbound; }
    const std::optional<Json> &config() const { return m_config; }
    const std::optional<QString> &customId() const { return m_customId; }

    // `customId`, else protocol|host|port|network|rawName.
    QString id() const;
    // Display name: the remark without descriptions, usage parts and emoji; the host when empty.
    QString name() const;
    // The extra line under the name; empty when there is none.
    QString description() const;
    // Protocol, transport and security labels joined by " · ".
    QString details() const;
    // Two upper-case letters, from a flag or a place name in the remark.
    std::optional<QString> countryCode() const;

    bool udpOnly() const;
    bool viaMihomo() const;
    std::optional<Json> mihomoProxy() const;
    // Provider message rows dressed up as servers.
    bool isPlaceholder() const;
    // A one-word host that a complete JSON variant of the list should replace.
    bool isStub() const;
    QStringList balancerOutbounds() const;
    bool isBalancer() const { return !balancerOutbounds().isEmpty(); }

    // A copy with other fields, for edits (the source text and protocol stay).
    Server edited(QString rawName, QString host, int port, QString network, QString security, Json outbound,
                  std::optional<Json> config, std::optional<QString> customId) const;

private:
    QString m_sourceText;
    QString m_rawName;
    QString m_protocol;
    QString m_host;
    int m_port = 0;
    QString m_network;
    QString m_security;
    Json m_outbound = Json::object();
    std::optional<Json> m_config;
    std::optional<QString> m_customId;
};

// The "|" parts of a remark after the first one that carry panel usage
// (remaining traffic or time), marked by one of a few symbols.
bool isUsagePart(QStringView part);

// A protocol's display name ("vless" is VLESS); an unknown id is shown as it is.
QString protocolDisplayName(const QString &protocol);

} // namespace kiv
