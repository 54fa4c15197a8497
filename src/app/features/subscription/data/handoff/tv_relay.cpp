/*
 * Normalises typed codes and recognises the eight-character codes of the earlier version.
 */
#include "features/subscription/data/handoff/tv_relay.h"

#include "features/subscription/data/handoff/tv_secure.h"

namespace kiv {

QString TvRelay::normalize(const QString &text)
{
    const QString upper = text.toUpper();
    QString out;
    out.reserve(upper.size());
    // Other characters are dropped, e.g. "ab-12 c" becomes "AB12C".
    for (QChar c : upper)
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

bool TvRelay::validCode(const QString &text)
{
    if (text.size() != 8)
        return false;
    for (QChar c : text)
        if (!TvSecure::alphabet().contains(c))
            return false;
    return true;
}

} // namespace kiv
