/*
 * Draws a spinning progress arc. A looping 0-to-360 animation over one second feeds m_angle, and
 * paintEvent draws a 270-degree arc starting at that angle, over a background disc when one is
 * set. The loop runs only while the widget is shown and m_spinning is set; setSpinning, showEvent
 * and hideEvent start and stop it between them.
 */
#include "core/widgets/busy_circle.h"

#include "core/theme/app_colors.h"

#include <QPainter>

namespace kiv {

BusyCircle::BusyCircle(int box, double diameter, double stroke, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke)
{
    setFixedSize(box, box);
    // Clicks pass through the indicator to whatever lies beneath it.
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

void BusyCircle::setAngle(double degrees)
{
    m_angle = degrees;
    update();
}

void BusyCircle::setDisc(bool disc)
{
    m_disc = disc;
    update();
}

void BusyCircle::setSpinning(bool spinning)
{
    m_spinning = spinning;
    if (spinning && isVisible())
        m_turn.start();
    else
        m_turn.stop();
}

void BusyCircle::showEvent(QShowEvent *)
{
    // Loops run only while shown.
    if (m_spinning)
        m_turn.start();
}

void BusyCircle::hideEvent(QHideEvent *)
{
    m_turn.stop();
}

void BusyCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors colors = AppColors::of(this);
    const QPointF middle = QRectF(rect()).center();
    if (m_disc) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors.background);
        p.drawEllipse(middle, width() / 2.0 - 1, height() / 2.0 - 1);
        p.setBrush(Qt::NoBrush);
    }
    QPen pen(colors.accent, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    const double r = m_diameter / 2.0;
    // Qt angles are in sixteenths of a degree and count counterclockwise, so negating the angle
    // makes the arc turn clockwise as m_angle grows.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(-m_angle * 16), 270 * 16);
}

} // namespace kiv
