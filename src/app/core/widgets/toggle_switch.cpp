/*
 * Paints a pill-shaped switch whose colours and knob follow the value it was given. A click only
 * emits the opposite value, and the picture changes only when the owner calls setValue.
 */
#include "core/widgets/toggle_switch.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QAccessible>
#include <QPainter>

namespace kiv {

ToggleSwitch::ToggleSwitch(bool value, QWidget *parent) : QAbstractButton(parent), m_value(value)
{
    setFixedSize(52, 32);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Not checkable, so QAbstractButton flips no state of its own on a click, and m_value is the
    // only state shown.
    setCheckable(false);
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT changeRequested(!m_value); });
}

void ToggleSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_value ? c.accent : c.border, 1));
    p.setBrush(m_value ? c.accent : c.background);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(c.accent, 0.28), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-0.0, -0.0, 0, 0), track.height() / 2, track.height() / 2);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_value ? c.onAccent : c.textSecondary);
    // The knob is 24 pixels across when on and 16 when off. Its centre is 16 pixels from the right
    // or left edge of the 52-pixel track.
    const double d = m_value ? 24 : 16;
    const double cx = m_value ? width() - 16 : 16;
    p.drawEllipse(QPointF(cx, height() / 2.0), d / 2, d / 2);
}

} // namespace kiv
