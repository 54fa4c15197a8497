#pragma once
// Turns the response of a subscription download into the subscription's new
// state: servers, notices, usage, links, routing and provider parameters.
#include "core/clock.h"
#include "core/net/http_client.h"
#include "features/subscription/domain/subscription.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kiv::Mihomo {
class Document;
}

namespace kiv::SubscriptionResponse {

// The subscription as the response leaves it. The given value is never
// touched, so a step that fails late leaves nothing half-updated; the caller
// stores the result. Fails with SubscriptionException (status, no servers);
// a document with values of the wrong kind raises BodyFormatError.
QCoro::Task<Subscription> _apply(Subscription subscription, net::HttpResponse response,
                                 std::shared_ptr<net::HttpClient> client, std::shared_ptr<Clock> clock);

// "base64:" texts decoded (strict base64 then strict UTF-8; none when that
// fails); other texts repaired when they are UTF-8 bytes read as Latin-1.
std::optional<QString> _decodeHeader(const std::optional<QString> &text);

// The document's servers with the proxies of its first 10 providers.
QCoro::Task<QList<Server>> _mihomoServers(std::shared_ptr<const Mihomo::Document> document,
                                          std::shared_ptr<net::HttpClient> client);

// The routing link of a downloaded routing profile; none when the value is
// not an https address or the download does not give a readable profile.
QCoro::Task<std::optional<QString>> _applyAutorouting(std::optional<QString> value,
                                                      std::shared_ptr<net::HttpClient> client);

// A response header as text (bytes read as Latin-1), none when absent.
std::optional<QString> headerText(const net::HttpResponse &response, const QString &name);

} // namespace kiv::SubscriptionResponse
