/*
 * Routes a payload from the sender to a receiver according to the scanned or typed target. A
 * current link goes to the relay first, and to the link's local address only when the relay cannot
 * be reached or answers with an unexpected status. A typed nine-character code goes to the relay
 * in mode "m". Targets of the earlier version, and unreadable ones, become a TvFormatError.
 */
#include "features/subscription/data/handoff/tv_delivery.h"

#include "core/net/transport_error.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_relay.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "features/subscription/data/handoff/tv_status_error.h"

#include <QUrl>

namespace kiv {

QCoro::Task<> TvDelivery::_secureSend(QString h, QString mode, QString password, Json payload)
{
    // Only 404 and 409 are kept here; any other status reaches deliverToTv unchanged.
    std::optional<int> status;
    try {
        co_await TvSecure::send(h, mode, password, payload);
    } catch (const TvStatusError &e) {
        if (e.status() != 409 && e.status() != 404)
            throw;
        status = e.status();
    }
    if (status == 409)
        throw TvFormatError(QStringLiteral("used"));
    if (status == 404)
        throw TvFormatError(QStringLiteral("expired"));
}

QCoro::Task<> TvDelivery::_lanSecure(QString lan, QString h, QString secret, Json payload)
{
    co_await TvSecure::sendLan(lan, h, secret, payload);
}

QCoro::Task<> TvDelivery::deliverToTv(QString target, Json payload)
{
    const QString lower = target.toLower();
    if (lower.startsWith(QLatin1String("http://")))
        throw TvFormatError(QStringLiteral("old"));

    if (const auto link = TvSecure::parseLink(target)) {
        bool viaLan = false;
        // "used" and "expired" arrive as TvFormatError, which is not caught below, so they never
        // lead to the local route.
        try {
            co_await _secureSend(link->h, QStringLiteral("q"), link->secret, payload);
        } catch (const net::TransportError &) {
            if (!link->lan)
                throw;
            viaLan = true;
        } catch (const TvStatusError &) {
            // A status the relay should not give counts as not reaching it.
            if (!link->lan)
                throw;
            viaLan = true;
        }
        if (viaLan)
            co_await _lanSecure(*link->lan, link->h, link->secret, payload);
        co_return;
    }

    bool earlier = false;
    QString codeText = target;
    if (lower.startsWith(QLatin1String("kiv://tv/"))) {
        earlier = true;
        const QUrl url(target);
        const QString path = url.path();
        codeText = url.host() + (path.isEmpty() || path == QLatin1String("/") ? QString() : path);
    }
    const QString code = TvRelay::normalize(codeText);
    if (!earlier && TvSecure::validManual(code)) {
        // E.g. "abc def ghj" normalizes to ABCDEFGHJ: mailbox ABC and password DEFGHJ.
        co_await _secureSend(code.left(3), QStringLiteral("m"), code.right(6), payload);
        co_return;
    }
    throw TvFormatError(TvRelay::validCode(code) ? QStringLiteral("old") : QStringLiteral("code"));
}

} // namespace kiv
