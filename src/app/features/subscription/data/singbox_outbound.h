#pragma once
// sing-box outbounds, turned into the equivalent share link or Clash proxy.
#include "core/json.h"
#include "features/subscription/domain/server.h"

#include <optional>

namespace kiv {

// None for kinds without a server (direct, block, selector, ...) and links
// that do not read. Throws BodyFormatError for a "tls", "transport",
// "reality", "utls" or "obfs" that is not an object and a "server_name",
// "fingerprint", "public_key", "short_id", "path" or "service_name" that is not text.
std::optional<Server> serverFromSingBox(const Json &outbound);

} // namespace kiv
