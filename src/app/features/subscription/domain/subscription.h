#pragma once
// One source of servers. Mutable: the controller and the download change its
// fields in place.
#include "core/json.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"
#include "features/subscription/domain/sub_routing.h"
#include "features/subscription/domain/user_info.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kiv {

// Rebuilds one stored server from its source text; none when unreadable.
using ServerReader = std::function<std::optional<Server>(const QString &sourceText)>;

class Subscription
{
public:
    static inline const QString manualId = QStringLiteral("manual");

    Subscription() = default;
    Subscription(QString id, QString title, QString url);

    QString id;
    QString url;
    QString title;
    UserInfo userInfo;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> announce;
    std::optional<QString> supportUrl;
    std::optional<QString> webUrl;
    std::optional<qint64> updateHours;
    std::optional<QString> routingHeader;
    QList<Server> servers;
    bool manual = false;
    ProviderParams params;
    bool hidden = false;
    QStringList notices;
    // Server id -> {"outbound": object, "name": text (optional)}; always a JSON object.
    Json overrides = Json::object();

    // The stored record, keys in their fixed order.
    Json toJson() const;
    // Reads a stored record (storage and backup import). None when the record
    // breaks a reading rule; `error` then says which. Servers the reader
    // cannot rebuild are dropped; overrides are applied last.
    static std::optional<Subscription> fromJson(const Json &record, const ServerReader &readServer,
                                                QString *error = nullptr);

    // Rebuilds the servers that have an override. An override that cannot be
    // applied (its outbound is not an object, or the server's configuration
    // has no outbounds) is skipped but kept, so no stored data is lost.
    void applyOverrides();
    // One server rebuilt from one override; none when it cannot be applied.
    static std::optional<Server> applyOverride(const Server &server, const Json &override);

    std::optional<SubRouting> routing() const;
    // The URL's host followed by "/••••••"; a fixed notice when hidden.
    QString maskedUrl() const;
};

} // namespace kiv
