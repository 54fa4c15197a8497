#pragma once
// Subscription bodies: link lists (plain or base64), Clash and mihomo
// documents, Xray configurations (one or a list) and sing-box configurations.
#include "features/subscription/domain/server.h"

#include <QList>
#include <QString>

#include <optional>

namespace kiv {

// The servers the body holds, possibly none. Text that cannot be read gives
// no servers; a Clash or sing-box document with a value of the wrong kind
// where a map or list is required throws BodyFormatError.
QList<Server> parseSubscriptionBody(const QString &body);

// Rebuilds a stored server from its source text (a share link, a mihomo-core
// object or a whole Xray configuration); none when it does not read. Never throws.
std::optional<Server> serverFromSource(const QString &sourceText);

} // namespace kiv
