/*
 * Gives the build's version text and a user agent ending in a number derived from a SHA-256 of the
 * prefixed hardware id.
 */
#include "core/version/version.h"

#include "core/crypto/digest.h"

namespace kiv {

QString versionText()
{
    return QString::fromLatin1(kVersionText);
}

QString installNumber(const QString &hwid)
{
    const QByteArray digest = crypto::sha256((QStringLiteral("qev-ir:") + hwid).toUtf8());
    QString out;
    out.reserve(12);
    // Each of the first twelve digest bytes becomes one digit, taken mod 10: byte 171 gives '1'.
    for (int i = 0; i < 12; ++i)
        out.append(QChar(u'0' + static_cast<unsigned char>(digest[i]) % 10));
    return out;
}

QString userAgentFor(const QString &version, const QString &hwid)
{
    return QStringLiteral("kiv/") + version + QStringLiteral("/Windows/") + installNumber(hwid);
}

} // namespace kiv
