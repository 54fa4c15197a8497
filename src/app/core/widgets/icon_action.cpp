/*
 * A round icon button that runs its callback on each click. It draws a highlight circle when
 * pressed, hovered or focused from the keyboard. focusInEvent and focusOutEvent keep m_focusShown
 * up to date, and paintEvent combines it with hasFocus.
 */
#include "core/widgets/icon_action.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QFocusEvent>
#include <QPainter>

namespace kiv {

IconAction::IconAction(Icon icon, QString label, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_onTap(std::move(onTap))
{
    setAccessibleName(label);
    setFixedSize(40, 40);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // An empty callback is allowed; the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void IconAction::setIcon(Icon icon)
{
    m_icon = std::move(icon);
    update();
}

void IconAction::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason r = event->reason();
    m_focusShown = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void IconAction::focusOutEvent(QFocusEvent *event)
{
    m_focusShown = false;
    QAbstractButton::focusOutEvent(event);
}

void IconAction::setLabel(const QString &label)
{
    setAccessibleName(label);
}

void IconAction::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const bool focusShown = hasFocus() && m_focusShown;
    if (isDown() || underMouse() || focusShown) {
        // The highlight circle (radius 22) is cut by the 40-pixel target, as
        // the ink of a button is clipped to its bounds.
        p.setPen(Qt::NoPen);
        // Keyboard focus shows a translucent accent circle; pressing, even while focused, and
        // hovering use the pressed color.
        p.setBrush(focusShown && !isDown() ? withOpacity(c.accent, 0.28) : c.pressed);
        p.setClipRect(rect());
        p.drawEllipse(centre, 22.0, 22.0);
    }
    if (m_icon)
        m_icon(p, QRectF(centre.x() - 9.5, centre.y() - 9.5, 19, 19), c.textPrimary);
}

} // namespace kiv
