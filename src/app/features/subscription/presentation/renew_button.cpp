/*
 * Draws the renewal button as a rounded gradient pill with a centred label and a right arrow, and
 * runs its action on click. A left-button press animates a scale from 1 toward kPressedScale over
 * kPressMs, and a release or a drag outside animates it back. pill() and paintEvent both read that
 * scale, so the pill and its content shrink together. Critical buttons blend the palette's danger
 * colour; others use the gold card tones.
 */
#include "features/subscription/presentation/renew_button.h"

#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/card_look.h"
#include "core/theme/theme.h"
#include "core/widgets/icons.h"
#include "core/widgets/text_paint.h"
#include "features/subscription/presentation/sub_card_look.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kiv {

namespace {
// One label style serves both measuring the text and painting it, so the centring in paintEvent
// matches what is drawn.
constexpr TextStyle kLabel{16, 600, -0.1, 1.3, false};
// Dark ink for the label, the arrow and the focus ring, the same on the gold and the danger
// gradients.
const QColor kLabelInk{0x17, 0x12, 0x0A};
} // namespace

RenewButton::RenewButton(bool critical, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_critical(critical), m_action(std::move(action))
{
    setAccessibleName(L::tr("Продлить"));
    setText(label());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    m_press.setDuration(kPressMs);
    m_press.setEasingCurve(QEasingCurve::Linear);
    // Each animation step becomes m_scale. Without these updates the shrink would only show at the
    // next unrelated repaint.
    connect(&m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toDouble();
        update();
        if (parentWidget())
            parentWidget()->update(); // the shadow lies on the card
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            // The action is called through a copy, so the callable stays intact for this call even
            // if the action replaces or clears m_action.
            const auto action = m_action;
            action();
        }
    });
}

QString RenewButton::label() const
{
    return m_critical ? L::tr("Продлить и вернуть VPN") : L::tr("Продлить подписку");
}

std::pair<QColor, QColor> RenewButton::colours() const
{
    if (m_critical) {
        const QColor danger = AppColors::of(this).danger;
        return {withOpacity(danger, 0.85), danger};
    }
    return {CardTone::goldLow, CardTone::goldHigh};
}

// Scales the widget rect about its centre. Example: 300×48 at 0.95 gives 285×45.6 placed at (7.5,
// 1.2).
QRectF RenewButton::pill() const
{
    const QRectF r = rect();
    const QPointF c = r.center();
    return QRectF(c.x() - r.width() * m_scale / 2, c.y() - r.height() * m_scale / 2, r.width() * m_scale,
                  r.height() * m_scale);
}

// Repeating the same state returns early, so the animation does not restart. It starts from the
// current m_scale, so a press reversed halfway continues smoothly instead of jumping.
void RenewButton::setPressed(bool pressed)
{
    if (pressed == m_pressedState)
        return;
    m_pressedState = pressed;
    m_press.stop();
    m_press.setStartValue(m_scale);
    m_press.setEndValue(pressed ? kPressedScale : 1.0);
    m_press.start();
}

void RenewButton::mousePressEvent(QMouseEvent *event)
{
    // The base class handles click tracking first; only the left button shrinks the pill.
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        setPressed(true);
}

void RenewButton::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractButton::mouseMoveEvent(event);
    // Leaving the rect while held grows the pill back. Whether a click still fires stays up to the
    // base class.
    if (m_pressedState && !rect().contains(event->position().toPoint()))
        setPressed(false);
}

void RenewButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The grow-back starts before the base class emits clicked and the action runs.
    setPressed(false);
    QAbstractButton::mouseReleaseEvent(event);
}

void RenewButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = pill();
    const auto [from, to] = colours();
    QLinearGradient grad(box.topLeft(), box.topRight());
    grad.setColorAt(0, from);
    grad.setColorAt(1, to);
    QPainterPath shape;
    // A radius of half the height gives fully round ends.
    shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(shape, grad);
    if (hasFocus())
        p.strokePath(shape, QPen(withOpacity(kLabelInk, 0.35), 2));

    // The label and arrow are scaled about the pill's centre so they shrink with it.
    p.save();
    const QPointF c = box.center();
    p.translate(c);
    p.scale(m_scale, m_scale);
    p.translate(-c);
    const QString text = label();
    const double textW = std::ceil(text::naturalWidth(text, kLabel));
    // Text, an 8 px gap and the 16 px arrow are centred as one group. Example: text 150 wide gives
    // total 174 and left = c.x − 87.
    const double total = textW + 8 + 16;
    const double left = c.x() - total / 2;
    text::paintLine(p, QRectF(left, 0, textW + 1, height()), text, kLabel, kLabelInk);
    icons::arrowRight()(p, QRectF(left + textW + 8, c.y() - 8, 16, 16), kLabelInk);
    p.restore();
}

} // namespace kiv
