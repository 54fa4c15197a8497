/*
 * Paints a number and its unit on one baseline: the number in a large font of the given size, the
 * unit smaller and in the secondary colour. When width runs short, the text is elided from the
 * end. split turns formatted text into these two parts, and setParts reflows and repaints only
 * when they differ.
 */
#include "core/widgets/value_text.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kiv {

namespace {

QFont valueFont(int size)
{
    return TextStyle{size, 600, -0.3, 1.15, false}.font();
}

QFont unitFont()
{
    return TextStyle{14, 500, 0.0, 1.15, true}.font();
}

} // namespace

ValueText::Parts ValueText::split(const QString &formatted, const QString &suffix)
{
    // The last blank is used, so a value that contains blanks keeps them. With no blank, the whole
    // text is the value and the suffix alone is the unit: "12" with "/с" gives 12 and /с.
    const qsizetype blank = formatted.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return Parts{formatted, suffix};
    return Parts{formatted.left(blank), formatted.mid(blank + 1) + suffix};
}

ValueText::ValueText(QString value, QString unit, int size, QWidget *parent)
    : QWidget(parent), m_parts{std::move(value), std::move(unit)}, m_size(size)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height comes from size times 1.15 plus 2. For example, size 17 gives ceil(19.55) + 2 =
    // 22.
    setFixedHeight(int(std::ceil(m_size * 1.15)) + 2);
    setAccessibleName(m_parts.value + QLatin1Char(' ') + m_parts.unit);
}

ValueText::ValueText(const Parts &parts, QWidget *parent) : ValueText(parts.value, parts.unit, 17, parent) {}

void ValueText::setParts(const Parts &parts)
{
    if (parts == m_parts)
        return;
    m_parts = parts;
    setAccessibleName(m_parts.value + QLatin1Char(' ') + m_parts.unit);
    updateGeometry();
    update();
}

QSize ValueText::sizeHint() const
{
    double w = QFontMetricsF(valueFont(m_size)).horizontalAdvance(m_parts.value);
    if (!m_parts.unit.isEmpty())
        w += QFontMetricsF(unitFont()).horizontalAdvance(QLatin1Char(' ') + m_parts.unit);
    return QSize(int(std::ceil(w)) + 1, height());
}

QSize ValueText::minimumSizeHint() const
{
    return QSize(20, height());
}

void ValueText::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont vf = valueFont(m_size);
    const QFont uf = unitFont();
    const QFontMetricsF vm(vf), um(uf);
    const double baseline = (height() - (vm.ascent() + vm.descent())) / 2.0 + vm.ascent();
    const double avail = width();
    const QString unit = m_parts.unit.isEmpty() ? QString() : QLatin1Char(' ') + m_parts.unit;
    const double valueW = vm.horizontalAdvance(m_parts.value);
    // One line with the ellipsis at the very end: cut the unit first, then the value.
    p.setFont(vf);
    p.setPen(c.textPrimary);
    // Everything is elided in the value font when the value alone overflows, or when there is a
    // unit and no room for the value plus an ellipsis. Otherwise the value is drawn whole and only
    // the unit is elided.
    if (valueW > avail || (valueW + um.horizontalAdvance(QStringLiteral("…")) > avail && !unit.isEmpty())) {
        p.drawText(QPointF(0, baseline), vm.elidedText(m_parts.value + unit, Qt::ElideRight, avail));
        return;
    }
    p.drawText(QPointF(0, baseline), m_parts.value);
    if (!unit.isEmpty()) {
        p.setFont(uf);
        p.setPen(c.textSecondary);
        p.drawText(QPointF(valueW, baseline), um.elidedText(unit, Qt::ElideRight, avail - valueW));
    }
}

} // namespace kiv
