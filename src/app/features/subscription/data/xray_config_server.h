#pragma once
// Servers that carry a whole Xray configuration.
#include "core/json.h"
#include "features/subscription/domain/server.h"

#include <QString>

#include <optional>

namespace kiv {

// The configuration's proxy outbound as a server; none without one. Throws
// BodyFormatError when "outbounds" is not a list.
std::optional<Server> serverFromXrayConfig(const Json &config, const QString &sourceText);

// Whether the configuration is a balancer written from a proxy group.
bool isGroupBalancerConfig(const Json &config);

// A stored balancer configuration: endpoint, transport and security of its
// first member read the way the member's share link gave them, so the server
// keeps the id it had when it was built from the document.
std::optional<Server> balancerFromConfig(const Json &config, const QString &sourceText);

} // namespace kiv
