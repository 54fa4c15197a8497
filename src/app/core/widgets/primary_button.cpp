/*
 * A fixed-height push button that paints itself as a filled or outlined rounded box, with press
 * and focus overlays and a centred label. When busy, a spinning arc is drawn before the label. A
 * tap reaches the callback only while isActive holds, meaning the button is not busy and has a
 * callback.
 */
#include "core/widgets/primary_button.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/text_paint.h"

#include <QPainter>

namespace kiv {

namespace {
constexpr TextStyle kLabel{16, 500, -0.1, 1.4, false};
}

PrimaryButton::PrimaryButton(QString label, std::function<void()> onPressed, bool secondary, bool busy, QWidget *parent)
    : QAbstractButton(parent), m_onPressed(std::move(onPressed)), m_secondary(secondary), m_busy(false)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(56);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(1000);
    // Loops forever at one turn per second, and each value change just repaints.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isActive())
            m_onPressed();
    });
    // m_busy starts false so that this call passes the equality check when busy is true and starts
    // the spinner.
    setBusy(busy);
}

void PrimaryButton::setLabel(const QString &label)
{
    setText(label);
    setAccessibleName(label);
    update();
}

void PrimaryButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    update();
}

void PrimaryButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_spin.start();
    else
        m_spin.stop();
    update();
}

QSize PrimaryButton::sizeHint() const
{
    // The label's natural width plus 32 px on each side.
    return QSize(int(text::naturalWidth(text(), kLabel)) + 64, 56);
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = AppRadii::cardAll;
    const QColor labelColour = m_secondary ? c.textPrimary : c.onAccent;
    p.setPen(m_secondary ? QPen(c.border, 1) : QPen(Qt::NoPen));
    p.setBrush(m_secondary ? c.surface : c.accent);
    p.drawRoundedRect(box, r, r);
    // The press and hover shade appears only when a tap would act.
    if (isActive() && (isDown() || underMouse())) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_secondary ? c.pressed : QColor(0, 0, 0, 31));
        p.drawRoundedRect(box, r, r);
    }
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(c.accent, 0.28), 2));
        p.setBrush(Qt::NoBrush);
        // The focus ring sits 1 px inside the edge, with a radius 1 px smaller to match.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r - 1, r - 1);
    }
    // The label is capped to leave 16 px on each side. When busy, a 16 px spinner and a 12 px gap
    // are added, and the whole group is centred. A width of 300 with a label of 100 gives left =
    // (300 - 128) / 2 = 86.
    const double textW = std::min<double>(text::naturalWidth(text(), kLabel), width() - 32);
    const double spinner = m_busy ? 16 + 12 : 0;
    const double left = (width() - textW - spinner) / 2.0;
    if (m_busy) {
        QPen pen(labelColour, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF arc(left + 0.75, (height() - 16) / 2.0 + 0.75, 14.5, 14.5);
        // Qt angles are in sixteenths of a degree. The negative start turns the 270° arc clockwise
        // as the animation runs.
        p.drawArc(arc, int(-m_spin.currentValue().toDouble() * 16), 270 * 16);
    }
    text::paintLine(p, QRectF(left + spinner, 0, textW + 1, height()), text(), kLabel, labelColour);
}

} // namespace kiv
