#include "features/servers/flag_badge.h"

#include <QPainter>

namespace kiv {

void paintFlag(QPainter &painter, const QRectF &box, const QString &countryCode)
{
    Q_UNUSED(painter);
    Q_UNUSED(box);
    Q_UNUSED(countryCode);
}

FlagBadge::FlagBadge(QString countryCode, int size, QWidget *parent) : QWidget(parent), m_code(std::move(countryCode))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FlagBadge::setCountryCode(const QString &countryCode)
{
    if (m_code == countryCode)
        return;
    m_code = countryCode;
    update();
}

void FlagBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFlag(p, QRectF(rect()), m_code);
}

} // namespace kiv
