#pragma once
// The program's own offline link forms: deep links that wrap a subscription
// URL or share links, and the encrypted link.
#include "features/subscription/data/deep_link_exception.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kiv {

// The wrapped content of a "kiv", "happ" or "incy" deep link, or the trimmed
// text unchanged when it is no such link. Throws DeepLinkException for a
// damaged one.
QString parseDeepLink(const QString &text);

class CryptLink
{
public:
    static bool isCrypt(const QString &text);
    // The https URL inside, or none. Offline; never throws. Uses the crypt-link
    // key of the service settings (none without one).
    static std::optional<QString> open(const QString &text);
    static std::optional<QString> open(const QString &text, const QByteArray &key);
};

// The upper median of the non-negative values; -1 when there are none.
int medianPing(QList<int> values);

} // namespace kiv
