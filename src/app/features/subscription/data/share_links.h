#pragma once
// Share links: one line naming one proxy server, turned into a Server whose
// outbound is an Xray outbound (or, for some schemes, a mihomo-core server).
#include "features/subscription/domain/server.h"

#include <QString>

#include <optional>

namespace kiv {

// One server, or none for text that is not a supported link or does not read.
// Never throws.
std::optional<Server> parseLink(const QString &text);

// The text begins with a proxy scheme and "://", or is an http(s) proxy link.
bool looksLikeShareLink(const QString &text);

// Whether a scanned, typed or deep-linked text is worth handing to the import.
bool isImportable(const QString &text);

// An http or https link that names a proxy (explicit port, no path) rather
// than a web address.
bool isProxyLink(const QString &text);

} // namespace kiv
