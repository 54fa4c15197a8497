#include "features/subscription/data/handoff/tv_offer.h"

#include <QUrl>

namespace kiv {

QString TvOffer::display() const
{
    return m_h + QLatin1Char(' ') + m_code.left(3) + QLatin1Char(' ') + m_code.right(3);
}

QString TvOffer::link(const std::optional<QString> &lan) const
{
    QString out = QStringLiteral("kiv://tv2/") + m_h + QLatin1Char('.') + m_secret;
    if (lan) {
        // As a URI component: only letters, digits and -_.!~*'() stay as they are.
        out += QStringLiteral("?lan=") + QString::fromLatin1(QUrl::toPercentEncoding(*lan, "!~*'()"));
    }
    return out;
}

} // namespace kiv
