/*
 * Draws one direction of traffic: an icon with the formatted rate, and the total on a line below,
 * all at m_opacity. set formats both numbers and, when visibility changes, fades m_opacity through
 * m_anim. The constructor's own call to set fixes the starting opacity without animating.
 */
#include "features/dashboard/speed_half.h"

#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/motion.h"
#include "core/theme/theme.h"
#include "core/widgets/formatters.h"
#include "core/widgets/text_paint.h"

#include <QPainter>

namespace kiv {

namespace {
constexpr TextStyle kValue{17, 600, -0.3, 1.15, false};
constexpr TextStyle kUnit{14, 500, 0.0, 1.15, true};
constexpr TextStyle kTotal{11, 400, 0.0, 1.3, true};
constexpr double kIcon = 14, kGap = 8;
} // namespace

SpeedHalf::SpeedHalf(Icon icon, QWidget *parent) : QWidget(parent), m_icon(std::move(icon))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim.setEasingCurve(QEasingCurve::Linear);
    // Each animation step stores the opacity and repaints.
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_opacity = v.toDouble();
        update();
    });
    set(0, 0, false);
}

void SpeedHalf::set(qint64 rate, qint64 total, bool visible)
{
    // The formatted rate is split into value and unit parts, which are drawn in different styles.
    m_rate = ValueText::split(formatBytes(rate), L::tr(QStringLiteral("/с")));
    m_total = formatBytes(total);
    if (!m_set || visible != m_visible) {
        const double target = visible ? 1.0 : 0.0;
        // This branch runs only for the constructor's call, which leaves the widget transparent
        // and makes every later change animate.
        if (!m_set) {
            m_opacity = target;
        } else {
            // The fade starts from the current opacity, so reversing it mid-fade carries on
            // smoothly.
            animateTo(m_anim, m_opacity, target, kFadeMs);
        }
        m_visible = visible;
        m_set = true;
    }
    update();
}

QSize SpeedHalf::sizeHint() const
{
    const double rowH = std::max(kIcon, text::lineHeight(kValue));
    return QSize(120, int(std::ceil(rowH + kGap + text::lineHeight(kTotal))));
}

QSize SpeedHalf::minimumSizeHint() const
{
    return QSize(60, sizeHint().height());
}

void SpeedHalf::paintEvent(QPaintEvent *)
{
    // Nothing is drawn while the widget is fully transparent.
    if (m_opacity <= 0.0)
        return;
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const double valueW = text::naturalWidth(m_rate.value, kValue);
    const double unitW = m_rate.unit.isEmpty() ? 0 : text::naturalWidth(QStringLiteral(" ") + m_rate.unit, kUnit);
    // The row is centred, and its width is capped at the widget's width.
    const double rowW = std::min<double>(width(), kIcon + kGap + valueW + unitW);
    const double rowH = std::max(kIcon, text::lineHeight(kValue));
    double x = (width() - rowW) / 2;
    m_icon(p, QRectF(x, (rowH - kIcon) / 2, kIcon, kIcon), c.textSecondary);
    x += kIcon + kGap;
    // This is the space from x to the row's right edge. For example, with width 120 and rowW 100:
    // x is 10 + 14 + 8 = 32, the row ends at 110, and textW is 88 − 10 = 78.
    const double textW = std::max(0.0, (width() - x) - (width() - ((width() + rowW) / 2)));
    text::paintLine(p, QRectF(x, 0, std::min(valueW + 1, textW), rowH), m_rate.value, kValue, c.textPrimary);
    // The unit is drawn only when room is left after the value.
    if (unitW > 0 && textW > valueW)
        text::paintLine(p, QRectF(x + valueW, 0, textW - valueW, rowH), QStringLiteral(" ") + m_rate.unit, kUnit,
                        c.textSecondary);
    const QRectF totalBox(0, rowH + kGap, width(), text::lineHeight(kTotal));
    // The total spans the full width, centred, at 70% of the secondary colour.
    text::paintLine(p, totalBox, m_total, kTotal, withOpacity(c.textSecondary, 0.7), Qt::AlignHCenter);
}

} // namespace kiv
