/*
 * Lays out and paints a settings row from a SettingRowSpec and turns mouse or key input into its
 * tap action. geometryFor carves the width from the right: chevron, then trailing widget, then
 * value, leaving the rest to the title and subtitle. heightForWidth, resizeEvent, valueRect and
 * paintEvent all recompute from it, so they agree at any width. Each setter stores into the spec
 * and calls refresh, which updates accessibility, focus, cursor, the height hint and the trailing
 * widget's placement.
 */
#include "core/widgets/setting_row.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/text_paint.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kiv {

namespace {
constexpr int kPadH = 16;
constexpr int kPadV = 12;
constexpr int kMinHeight = 56;
// The title and subtitle wrap, while the value is drawn on one line.
constexpr TextStyle kTitle{16, 400, -0.1, 1.4, false};
constexpr TextStyle kSubtitle{12, 400, 0.0, 1.45, true};
constexpr TextStyle kValue{14, 400, 0.0, 1.45, true};
} // namespace

SettingRow::SettingRow(SettingRowSpec spec, QWidget *parent) : QWidget(parent), m_spec(std::move(spec))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Height depends on width because the title and subtitle wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
    if (m_spec.trailing)
        m_spec.trailing->setParent(this);
    refresh();
}

void SettingRow::refresh()
{
    setAccessibleName(m_spec.title);
    setAccessibleDescription(m_spec.subtitle.value_or(QString()));
    setFocusPolicy(m_spec.onTap ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_spec.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    // Called directly with a null event to re-place the trailing widget after the spec changes;
    // resizeEvent never reads its argument.
    resizeEvent(nullptr);
    update();
}

void SettingRow::setTitle(const QString &title)
{
    m_spec.title = title;
    refresh();
}

void SettingRow::setSubtitle(std::optional<QString> subtitle)
{
    m_spec.subtitle = std::move(subtitle);
    refresh();
}

void SettingRow::setValue(std::optional<QString> value)
{
    m_spec.value = std::move(value);
    refresh();
}

void SettingRow::setOnTap(std::function<void()> onTap)
{
    m_spec.onTap = std::move(onTap);
    refresh();
}

void SettingRow::setGroupCorners(bool top, bool bottom)
{
    m_roundTop = top;
    m_roundBottom = bottom;
    update();
}

SettingRow::Geometry SettingRow::geometryFor(int width) const
{
    Geometry g;
    // Example at width 360 with a chevron, a 40-wide trailing widget and a 60-wide value: the
    // chevron sits at 326, the trailing widget at 282 and the value at 210. That leaves text from
    // 16 to 198, 182 wide, or from 52 with an icon.
    double right = width - kPadH;
    if (m_spec.chevron) {
        g.chevronLeft = right - 18;
        right = g.chevronLeft - 4;
    }
    if (m_spec.trailing) {
        const int w = m_spec.trailing->sizeHint().width();
        g.trailingLeft = right - w;
        right = g.trailingLeft - 12;
    }
    if (m_spec.value) {
        g.valueWidth = std::min<double>(kMaxValueWidth, std::ceil(text::naturalWidth(*m_spec.value, kValue)));
        g.valueLeft = right - g.valueWidth;
        right = g.valueLeft - 12;
    }
    g.textLeft = kPadH + (m_spec.icon ? 20 + 16 : 0);
    // At least 1, so wrapping never gets a zero or negative width when the row is very narrow.
    g.textWidth = std::max(1.0, right - g.textLeft);
    return g;
}

double SettingRow::textHeight(double width) const
{
    double h = text::wrappedHeight(m_spec.title, kTitle, width);
    if (m_spec.subtitle)
        h += 2 + text::wrappedHeight(*m_spec.subtitle, kSubtitle, width);
    return h;
}

int SettingRow::heightForWidth(int width) const
{
    const Geometry g = geometryFor(width);
    double inner = textHeight(g.textWidth);
    if (m_spec.trailing)
        inner = std::max<double>(inner, m_spec.trailing->sizeHint().height());
    // Never shorter than 56: for example, text 22 high plus 2 × 12 of padding gives 46, which is
    // raised to 56.
    return std::max(kMinHeight, int(std::ceil(inner)) + 2 * kPadV);
}

QSize SettingRow::sizeHint() const
{
    // The preferred width is a fixed 360, and the height follows from it.
    const int w = 360;
    return QSize(w, heightForWidth(w));
}

QSize SettingRow::minimumSizeHint() const
{
    return QSize(120, kMinHeight);
}

QString SettingRow::shownValue() const
{
    if (!m_spec.value)
        return QString();
    const QFontMetricsF fm(kValue.font());
    // valueRect is at most kMaxValueWidth wide, so a longer value ends in an ellipsis.
    return fm.elidedText(*m_spec.value, Qt::ElideRight, valueRect().width());
}

QRectF SettingRow::valueRect() const
{
    const Geometry g = geometryFor(width());
    return QRectF(g.valueLeft, 0, g.valueWidth, height());
}

QColor SettingRow::titleColour() const
{
    const AppColors c = AppColors::of(this);
    return m_spec.destructive ? c.danger : c.textPrimary;
}

void SettingRow::resizeEvent(QResizeEvent *)
{
    if (!m_spec.trailing)
        return;
    const Geometry g = geometryFor(width());
    const QSize s = m_spec.trailing->sizeHint();
    // Vertically centred at its own preferred size, never stretched.
    m_spec.trailing->setGeometry(int(g.trailingLeft), (height() - s.height()) / 2, s.width(), s.height());
}

void SettingRow::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only tappable rows highlight. Focus alone uses the translucent accent, while a press or
    // hover uses the pressed colour.
    if (m_spec.onTap && (m_down || underMouse() || hasFocus())) {
        // Square inside the group, rounded where the group's corners are.
        const double r = 16;
        QPainterPath path;
        const QRectF box = rect();
        path.addRoundedRect(box, r, r);
        if (!m_roundTop)
            path.addRect(box.adjusted(0, 0, 0, -box.height() / 2));
        if (!m_roundBottom)
            path.addRect(box.adjusted(0, box.height() / 2, 0, 0));
        path.setFillRule(Qt::WindingFill);
        p.fillPath(path.simplified(), hasFocus() && !m_down && !underMouse() ? withOpacity(c.accent, 0.28) : c.pressed);
    }
    const Geometry g = geometryFor(width());
    if (m_spec.icon)
        m_spec.icon(p, QRectF(kPadH, (height() - 20) / 2.0, 20, 20), c.textSecondary);
    const double th = textHeight(g.textWidth);
    // The title and subtitle are centred vertically as one block.
    double y = (height() - th) / 2.0;
    const double titleH = text::wrappedHeight(m_spec.title, kTitle, g.textWidth);
    text::paintWrapped(p, QRectF(g.textLeft, y, g.textWidth, titleH), m_spec.title, kTitle, titleColour());
    if (m_spec.subtitle) {
        y += titleH + 2;
        text::paintWrapped(p, QRectF(g.textLeft, y, g.textWidth, th - titleH - 2), *m_spec.subtitle, kSubtitle,
                           c.textSecondary);
    }
    if (m_spec.value)
        text::paintLine(p, valueRect(), *m_spec.value, kValue, c.textSecondary, Qt::AlignRight);
    if (m_spec.chevron)
        icons::chevronRight()(p, QRectF(g.chevronLeft, (height() - 18) / 2.0, 18, 18), c.textSecondary);
}

void SettingRow::tap()
{
    if (m_spec.onTap) {
        // The action may rebuild or remove this row; take a copy first.
        const auto onTap = m_spec.onTap;
        onTap();
    }
}

void SettingRow::mousePressEvent(QMouseEvent *event)
{
    // Other buttons, and presses on rows without an action, go to QWidget's default handling.
    if (event->button() != Qt::LeftButton || !m_spec.onTap) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_down = true;
    update();
}

void SettingRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_down) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_down = false;
    update();
    // The action runs only if the release lands inside the row, so dragging off cancels a press.
    if (rect().contains(event->position().toPoint()))
        tap();
}

void SettingRow::keyPressEvent(QKeyEvent *event)
{
    if (m_spec.onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                         event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
        tap();
        return;
    }
    // Keys other than these, and any key on a row without an action, pass to QWidget so the parent
    // can handle them.
    QWidget::keyPressEvent(event);
}

} // namespace kiv
