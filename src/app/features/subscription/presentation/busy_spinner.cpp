/*
 * Draws a turning 270-degree accent arc whose size and stroke are fixed at construction. A looping
 * one-second animation stores the angle and repaints, and it runs only while the widget is shown.
 */
#include "features/subscription/presentation/busy_spinner.h"

#include "core/theme/app_colors.h"

#include <QPainter>

namespace kiv {

BusySpinner::BusySpinner(int size, double stroke, QWidget *parent) : QWidget(parent), m_size(size), m_stroke(stroke)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(1000);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toDouble();
        update();
    });
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(AppColors::of(this).accent, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Insets by half the stroke plus half a pixel, so the round-capped stroke stays inside the
    // widget. For example, a 1.5 stroke gives an inset of 1.25.
    const double inset = m_stroke / 2 + 0.5;
    // The angle is negated and given in sixteenths of a degree, so the arc turns clockwise.
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), int(-m_angle * 16), 270 * 16);
}

} // namespace kiv
