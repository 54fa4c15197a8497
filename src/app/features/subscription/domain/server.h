#pragma once
// One connectable endpoint. Immutable: an edit builds a new server. Only
// `sourceText` is stored; everything else is derived from it when read.
// Copies share one data block, so lists of servers are cheap to pass around.
#include "core/json.h"
#include "core/json_pack.h"

#include <QByteArray>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

class Server
{
public:
    Server() = default;
    Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
           QString security, Json outbound, std::optional<Json> config = std::nullopt,
           std::optional<QString> customId = std::nullopt);
    // The outbound packed already (core/json_pack's PackWriter).
    Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
           QString security, PackedJson outbound, std::optional<Json> config = std::nullopt,
           std::optional<QString> customId = std::nullopt);

    QString sourceText() const { return QString::fromUtf8(d->source); }
    // The same text as stored: UTF-8, half the room of a QString for links.
    const QByteArray &sourceUtf8() const { return d->source; }
    const QString &rawName() const { return d->rawName; }
    const QString &protocol() const { return word(d->protocol, &Rare::protocol); }
    const QString &host() const { return d->host; }
    int port() const { return d->port; }
    const QString &network() const { return word(d->network, &Rare::network); }
    const QString &security() const { return word(d->security, &Rare::security); }
    // Kept packed (a server list holds thousands); each call unpacks a copy.
    Json outbound() const;
    std::optional<Json> config() const;
    bool hasConfig() const { return !d->config.empty(); }
    const std::optional<QString> &customId() const;

    // `customId`, else protocol|host|port|network|rawName; made once.
    QString id() const { return d->id; }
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
    // What few servers have: a custom id, a word outside the shared ones.
    struct Rare
    {
        std::optional<QString> customId;
        QString protocol;
        QString network;
        QString security;
    };
    // Lists hold thousands of these: one block per server, no control block
    // of its own, and the usual words as an index into a shared table.
    struct Data : QSharedData
    {
        QByteArray source;
        QString rawName;
        QString host;
        QString id;
        // MessagePack of the JSON values; keys keep their order.
        std::vector<std::uint8_t> outbound;
        std::vector<std::uint8_t> config;
        std::unique_ptr<const Rare> rare;
        int port = 0;
        std::uint8_t protocol = 0;
        std::uint8_t network = 0;
        std::uint8_t security = 0;
        bool viaMihomo = false;
    };
    using DataPtr = QExplicitlySharedDataPointer<const Data>;

    static const DataPtr &emptyData();
    static DataPtr makeData(QByteArray source, QString rawName, QString protocol, QString host, int port,
                            QString network, QString security, PackedJson outbound, std::optional<Json> config,
                            std::optional<QString> customId);
    const QString &word(std::uint8_t index, QString Rare::*own) const;

    // Never null; read-only once made, so two threads may read one.
    DataPtr d = emptyData();
};

// The "|" parts of a remark after the first one that carry panel usage
// (remaining traffic or time), marked by one of a few symbols.
bool isUsagePart(QStringView part);

// A protocol's display name ("vless" is VLESS); an unknown id is shown as it is.
QString protocolDisplayName(const QString &protocol);

} // namespace kiv
