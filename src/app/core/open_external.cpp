#include "core/open_external.h"

#include <QDesktopServices>
#include <QUrl>

namespace kiv {

bool openExternal(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    // QUrl lowers the scheme, so "TG://" and "tg://" are the same address.
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("tg"))
        return false;
    if (scheme != QLatin1String("tg") && parsed.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(parsed);
}

} // namespace kiv
