/*
 * A 44-pixel circular button that paints its own outline and fill, then calls the icon drawer in a
 * centred 19-pixel square. A click runs the stored callback, and the label serves as both the
 * accessible name and the tooltip.
 */
#include "core/widgets/round_icon_button.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QPainter>

namespace kiv {

RoundIconButton::RoundIconButton(Icon icon, QString label, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_onTap(std::move(onTap))
{
    setAccessibleName(label);
    setToolTip(label);
    setFixedSize(44, 44);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // An empty callback is allowed; clicks then do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void RoundIconButton::setIcon(Icon icon)
{
    m_icon = std::move(icon);
    update();
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Focus draws a 2-pixel translucent accent ring in place of the 1-pixel border.
    p.setPen(QPen(hasFocus() ? withOpacity(c.accent, 0.28) : c.border, hasFocus() ? 2 : 1));
    p.setBrush((isDown() || underMouse()) ? c.pressed : c.surface);
    // The half-pixel inset keeps the stroke inside the widget, so the circle is not clipped at its
    // edges.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_icon)
        m_icon(p, QRectF((width() - 19) / 2.0, (height() - 19) / 2.0, 19, 19), c.textPrimary);
}

} // namespace kiv
