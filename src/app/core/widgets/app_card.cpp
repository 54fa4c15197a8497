/*
 * A widget that lays one child out inside equal padding and paints the shared card surface behind
 * it.
 */
#include "core/widgets/app_card.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/theme/card_look.h"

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
    // A replaced child is deleted through deleteLater; a null child leaves the card empty.
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void AppCard::paintEvent(QPaintEvent *)
{
    paintCardSurface(this);
}

} // namespace kiv
