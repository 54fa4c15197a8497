#include "core/widgets/app_card.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kiv {

AppCard::AppCard(QWidget *child, int padding, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    setChild(child);
}

void AppCard::setChild(QWidget *child)
{
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void AppCard::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppRadii::cardAll - 0.5, AppRadii::cardAll - 0.5);
}

} // namespace kiv
