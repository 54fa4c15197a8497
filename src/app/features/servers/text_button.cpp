/*
 * Draws a text-only button in the accent colour and runs a stored callback on each click. Sizing
 * and painting use the same font, so the size hint fits the drawn label.
 */
#include "features/servers/text_button.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kiv {

namespace {

QFont buttonFont()
{
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

TextButton::TextButton(QString label, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap))
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

QSize TextButton::sizeHint() const
{
    // The width is the label's advance plus 16 px of padding on each side, and the height is fixed
    // at 44. For example, a 100 px label gives a 132×44 hint.
    return QSize(int(QFontMetricsF(buttonFont()).horizontalAdvance(text())) + 32, 44);
}

void TextButton::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pressed, hovered or focused button gets a background: the pressed colour while down,
    // otherwise the accent at 8% opacity. The background is inset 2 px with 10 px corners.
    if (isDown() || underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressed : withOpacity(c.accent, 0.08));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    }
    p.setFont(buttonFont());
    p.setPen(c.accent);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace kiv
