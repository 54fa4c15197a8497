/*
 * Draws a fixed 14-pixel green dot with a translucent halo that grows and fades once per period. A
 * looping animation feeds a phase from 0 to 1 into m_t, and each change of phase triggers a
 * repaint. Showing the widget starts the loop and hiding it stops it.
 */
#include "core/widgets/pulse_dot.h"

#include "core/theme/card_look.h"

#include <QPainter>

namespace kiv {

PulseDot::PulseDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim.setStartValue(0.0);
    m_anim.setEndValue(1.0);
    m_anim.setDuration(kPeriodMs);
    m_anim.setLoopCount(-1);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble();
        // Equal phases repaint nothing.
        if (t == m_t)
            return;
        m_t = t;
        update(); // only its own 14 x 14 box
    });
}

void PulseDot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_anim.state() != QAbstractAnimation::Running)
        m_anim.start();
}

void PulseDot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_anim.stop();
}

void PulseDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // At m_t 0 the halo has radius 3 and alpha 0.35; at 0.5 it has radius 5 and alpha 0.175; at 1
    // it has radius 7 and is fully transparent, so the loop restarts without a visible jump.
    QColor halo = kStatusGreen;
    halo.setAlphaF(float(0.35 * (1.0 - m_t)));
    p.setBrush(halo);
    const double r = 3 + 4 * m_t;
    p.drawEllipse(centre, r, r);
    p.setBrush(kStatusGreen);
    p.drawEllipse(centre, 3.0, 3.0);
}

} // namespace kiv
