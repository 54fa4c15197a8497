#pragma once
// Servers that only the mihomo core can dial: they carry a Clash proxy map
// instead of an Xray outbound.
#include "core/json.h"
#include "features/subscription/domain/server.h"

#include <QString>

#include <optional>

namespace kiv::Mihomo {

// The one constructor of mihomo-core servers; none when the map has no
// "server". The map is copied through its JSON text.
std::optional<Server> viaCore(const Json &proxy);

// Rebuilds a stored {"mihomo": map} source text; none when it does not read.
std::optional<Server> fromSaved(const QString &sourceText);

} // namespace kiv::Mihomo
