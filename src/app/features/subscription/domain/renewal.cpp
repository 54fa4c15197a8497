/*
 * Works out where to renew, how many seconds remain and why renewal is due, from a Subscription's
 * params, links and usage info. The nowMs overloads hold the logic, and the plain overloads pass
 * the current clock to them.
 */
#include "features/subscription/domain/renewal.h"

#include "features/subscription/domain/subscription.h"

#include <QDateTime>

#include <limits>

namespace kiv::Renewal {

std::optional<QString> url(const Subscription &sub)
{
    const std::optional<QString> candidates[] = {
        sub.params.text(QStringLiteral("renew-url")),
        sub.params.text(QStringLiteral("sub-expire-button-link")),
        sub.webUrl,
        sub.supportUrl,
    };
    for (const auto &c : candidates) {
        if (!c)
            continue;
        const QString t = c->trimmed();
        if (t.startsWith(QLatin1String("https://")) || t.startsWith(QLatin1String("tg://")))
            return t;
    }
    return std::nullopt;
}

std::optional<qint64> left(const Subscription &sub, qint64 nowMs)
{
    const qint64 expire = sub.userInfo.expire();
    if (expire < 1)
        return std::nullopt;
    // Whole seconds, rounded down also before the epoch.
    const qint64 nowSec = nowMs / 1000 - ((nowMs % 1000) < 0 ? 1 : 0);
    qint64 out = 0;
    // Clamped to the largest value when the difference overflows, so a far-future expiry reads as
    // a very long time left.
    if (__builtin_sub_overflow(expire, nowSec, &out))
        return std::numeric_limits<qint64>::max();
    return out;
}

std::optional<qint64> left(const Subscription &sub)
{
    return left(sub, QDateTime::currentMSecsSinceEpoch());
}

std::optional<RenewReason> reason(const Subscription &sub, qint64 nowMs)
{
    // Manual subscriptions never report a reason.
    if (sub.manual)
        return std::nullopt;
    const auto l = left(sub, nowMs);
    const qint64 total = sub.userInfo.total();
    const double used = sub.userInfo.usedFraction();
    // The checks run from most to least urgent: expired, out of traffic, under 259200 seconds
    // (three days) left, then at least 90% used. Traffic counts only when total is positive.
    if (l && *l < 1)
        return RenewReason::expired;
    if (total > 0 && used >= 1.0)
        return RenewReason::trafficOut;
    if (l && *l < 259200)
        return RenewReason::expiring;
    if (total > 0 && used >= 0.9)
        return RenewReason::trafficLow;
    return std::nullopt;
}

std::optional<RenewReason> reason(const Subscription &sub)
{
    return reason(sub, QDateTime::currentMSecsSinceEpoch());
}

} // namespace kiv::Renewal
