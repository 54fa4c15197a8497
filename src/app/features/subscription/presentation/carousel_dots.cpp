/*
 * Draws page dots whose widths and colours move between narrow border-coloured and wide accent.
 * Each dot's weight, mix(i), runs from a snapshot in m_from towards its target (1 for the active
 * index, 0 otherwise) as m_t goes from 0 to 1 over 250 ms on an out-cubic curve. setDots snapshots
 * the current weights before starting, so a new index chosen mid-move continues smoothly, while a
 * count change skips the animation. dotRect lays the dots out from those weights, and dotAt and
 * paintEvent both rely on it.
 */
#include "features/subscription/presentation/carousel_dots.h"

#include "core/theme/app_colors.h"

#include <QPainter>

namespace kiv {

CarouselDots::CarouselDots(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
    m_anim.setStartValue(0.0);
    m_anim.setEndValue(1.0);
    m_anim.setDuration(kAnimMs);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
}

double CarouselDots::mix(int i) const
{
    const double to = i == m_index ? 1.0 : 0.0;
    // A dot with no snapshot, for example after a count change cleared m_from, sits at its target.
    const double from = i < m_from.size() ? m_from[i] : to;
    return from + (to - from) * m_t;
}

void CarouselDots::setDots(int count, int index)
{
    if (count == m_count && index == m_index)
        return;
    if (count != m_count) {
        m_anim.stop();
        m_count = count;
        m_index = index;
        m_from.clear();
        m_t = 1;
        updateGeometry();
        update();
        return;
    }
    // From wherever the dots are now, also in the middle of a move.
    QList<double> now;
    // The snapshot uses the weights as drawn right now, mid-animation included.
    for (int i = 0; i < m_count; ++i)
        now.append(mix(i));
    m_from = now;
    m_index = index;
    m_t = 0;
    m_anim.stop();
    m_anim.start();
    update();
}

QRectF CarouselDots::dotRect(int i) const
{
    double total = 0;
    for (int j = 0; j < m_count; ++j)
        total += 6 + 12 * mix(j) + 8;
    double x = (width() - total) / 2.0;
    for (int j = 0; j < i; ++j)
        x += 6 + 12 * mix(j) + 8;
    return QRectF(x + 4, 0, 6 + 12 * mix(i), kHeight);
}

int CarouselDots::dotAt(double x) const
{
    for (int i = 0; i < m_count; ++i) {
        const QRectF r = dotRect(i);
        // The hit box reaches 4 pixels to each side, covering the spacing, so a tap between two
        // dots still picks one of them.
        if (x >= r.left() - 4 && x < r.right() + 4)
            return i;
    }
    return -1;
}

QSize CarouselDots::sizeHint() const
{
    // Allows 14 pixels per dot plus 12 for the active dot's extra width.
    return QSize(m_count * 14 + 12, kHeight);
}

void CarouselDots::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < m_count; ++i) {
        const double m = mix(i);
        // The colour is interpolated channel by channel from border to accent by the dot's weight,
        // alpha included.
        const QColor col = QColor::fromRgbF(c.border.redF() + (c.accent.redF() - c.border.redF()) * m,
                                            c.border.greenF() + (c.accent.greenF() - c.border.greenF()) * m,
                                            c.border.blueF() + (c.accent.blueF() - c.border.blueF()) * m,
                                            c.border.alphaF() + (c.accent.alphaF() - c.border.alphaF()) * m);
        p.setBrush(col);
        p.drawRoundedRect(dotRect(i), 3, 3);
    }
}

} // namespace kiv
