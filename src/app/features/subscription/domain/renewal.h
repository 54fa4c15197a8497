#pragma once
// When and where the user should renew a subscription.
#include <QString>

#include <optional>

namespace kiv {

class Subscription;

enum class RenewReason { expiring, expired, trafficLow, trafficOut };

namespace Renewal {

// The first of "renew-url", "sub-expire-button-link", the web and the support
// link that begins with "https://" or "tg://".
std::optional<QString> url(const Subscription &sub);
// Seconds until expiry (negative once expired); none without an expiry.
std::optional<qint64> left(const Subscription &sub);
std::optional<qint64> left(const Subscription &sub, qint64 nowMs);
std::optional<RenewReason> reason(const Subscription &sub);
std::optional<RenewReason> reason(const Subscription &sub, qint64 nowMs);

} // namespace Renewal
} // namespace kiv
