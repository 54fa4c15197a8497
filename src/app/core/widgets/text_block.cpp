/*
 * Paints a plain-text label through the text_paint helpers and reports a height that depends on
 * its width, so a layout gives it as many lines as the text needs at the width it grants. Changing
 * the text or the line limit updates geometry and repaints; changing colour or alignment only
 * repaints.
 */
#include "core/widgets/text_block.h"

#include "core/widgets/text_paint.h"

#include <QPainter>

#include <cmath>

namespace kiv {

TextBlock::TextBlock(QString text, TextStyle style, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_style(style)
{
    setAccessibleName(m_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString &text)
{
    // Equal text returns early, so an unchanged rebuild neither reflows nor repaints.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

void TextBlock::setColourRole(ColourRole role)
{
    m_role = std::move(role);
    update();
}

void TextBlock::setAlignment(Qt::Alignment align)
{
    m_align = align;
    update();
}

void TextBlock::setMaxLines(int lines)
{
    m_maxLines = lines;
    updateGeometry();
    update();
}

int TextBlock::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // The inner width is at least one pixel, so widths that margins reduce to zero or below still
    // lay out.
    const double inner = std::max(1, width - m.left() - m.right());
    return int(std::ceil(text::wrappedHeight(m_text, m_style, inner, m_maxLines))) + m.top() + m.bottom();
}

QSize TextBlock::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int w = int(std::ceil(text::naturalWidth(m_text, m_style))) + m.left() + m.right();
    // The preferred width is capped at 560: a long paragraph asks for 560 pixels and the height
    // that wrapping at 560 gives.
    const int capped = std::min(w, 560);
    return QSize(capped, heightForWidth(capped));
}

QSize TextBlock::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right() + 10, int(std::ceil(text::lineHeight(m_style))) + m.top() + m.bottom());
}

void TextBlock::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_role ? m_role(c) : m_style.color(c);
    text::paintWrapped(p, contentsRect(), m_text, m_style, colour, m_align, m_maxLines);
}

} // namespace kiv
