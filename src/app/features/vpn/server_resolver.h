#pragma once
// Pre-resolution of a server's host name through the provider's own
// DNS-over-HTTPS resolver, picking the fastest of the returned addresses.
// It never fails: on any problem the server is dialled by its name.
#include "core/clock.h"
#include "core/json.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kiv {

struct ResolverOptions
{
    std::shared_ptr<Clock> clock = systemClock();
    // PEM file of the CAs that the resolver's certificate is checked against
    // instead of the system's.
    QString caFile;
    int connectTimeoutMs = 5000;
    int responseTimeoutMs = 6000;
    int probeTimeoutMs = 3000;
    // How long a failed address test waits before it may decide the race.
    int failureGraceMs = 4000;
};

// The IPv4 address to dial instead of the server's host name, or none.
QCoro::Task<std::optional<QString>> resolveServerAddress(Server server, ProviderParams provider,
                                                        ResolverOptions options = {});

// The A records of `host` from the resolver at `url`. A dial address that is
// an IP literal is where the resolver is reached; its name still is TLS's.
// Throws net::TransportError on transport failures.
QCoro::Task<QStringList> queryDoh(QString url, QString host, std::optional<QString> dialAddress,
                                  ResolverOptions options = {});

// The address and port of the outbound's first endpoint.
std::optional<QString> hostOf(const Json &outbound);
std::optional<qint64> portOf(const Json &outbound);

} // namespace kiv
