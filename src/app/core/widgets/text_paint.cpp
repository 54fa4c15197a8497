/*
 * Lays out plain text with QTextLayout after passing it through the shown-text encoding, counts
 * lines up to a limit, and paints each line in a line box of fixed height. The free functions
 * measure or paint once. WrappedText keeps the laid-out lines and their widths, so painting again
 * skips layout until an input changes. Line feeds become line separators before layout, and a
 * truncated last line is rebuilt from all the remaining text and then elided.
 */
#include "core/widgets/text_paint.h"

#include "core/encoding/shown_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace kiv::text {

namespace {

// Holds the layout, the number of lines kept and whether text remained past the limit. The layout
// is owned here so callers can still read its lines.
struct Laid
{
    std::unique_ptr<QTextLayout> layout;
    int lines = 0;
    bool truncated = false;
};

// A text layout does not break at a line feed; at a line separator it does.
QString withBreaks(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

Laid layOut(const QString &text, const QFont &font, double width, int maxLines)
{
    Laid out;
    out.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    out.layout->beginLayout();
    for (;;) {
        // When the limit is reached, one more line is created only to learn whether text is left
        // over, which sets truncated. That line is not counted.
        if (maxLines > 0 && out.lines == maxLines) {
            QTextLine extra = out.layout->createLine();
            out.truncated = extra.isValid();
            break;
        }
        QTextLine line = out.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        ++out.lines;
    }
    out.layout->endLayout();
    return out;
}

} // namespace

double lineHeight(const TextStyle &style)
{
    // The line box is the font size times the line height, never less than the font's own.
    const QFontMetricsF fm(style.font());
    return std::max(style.pixelSize * style.lineHeight, fm.ascent() + fm.descent());
}

double naturalWidth(const QString &text, const TextStyle &style)
{
    return QFontMetricsF(style.font()).horizontalAdvance(encoding::shownLine(text));
}

double wrappedHeight(const QString &text, const TextStyle &style, double width, int maxLines)
{
    // Empty text still takes one line box.
    if (text.isEmpty())
        return lineHeight(style);
    const Laid laid = layOut(withBreaks(encoding::shownLines(text)), style.font(), width, maxLines);
    // The max with 1 keeps one line box when layout made no lines. For example, three lines at a
    // 20-pixel line box give 60.
    return std::max(1, laid.lines) * lineHeight(style);
}

void paintWrapped(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style,
                  const QColor &color, Qt::Alignment align, int maxLines)
{
    WrappedText laid;
    laid.set(text, style, rect.width(), maxLines);
    laid.paint(painter, rect, color, align);
}

void WrappedText::set(const QString &given, const TextStyle &style, double width, int maxLines)
{
    const QString text = encoding::shownLines(given);
    // Cache check: the same text, width, limit and compared style fields keep the earlier pieces.
    if (m_laid && text == m_text && width == m_width && maxLines == m_maxLines &&
        style.pixelSize == m_style.pixelSize && style.weight == m_style.weight &&
        style.letterSpacing == m_style.letterSpacing && style.lineHeight == m_style.lineHeight)
        return;
    m_laid = true;
    m_text = text;
    m_style = style;
    m_width = width;
    m_maxLines = maxLines;
    m_font = style.font();
    const QString broken = withBreaks(text);
    const Laid laid = layOut(broken, m_font, width, maxLines);
    const QFontMetricsF fm(m_font);
    m_lineHeight = lineHeight(style);
    // The lead centres the glyph box in a taller line box. A 24-pixel line with ascent plus
    // descent of 18 puts each baseline 3 pixels lower than top plus ascent.
    m_lead = (m_lineHeight - (fm.ascent() + fm.descent())) / 2.0;
    m_ascent = fm.ascent();
    m_height = text.isEmpty() ? m_lineHeight : std::max(1, laid.lines) * m_lineHeight;
    m_pieces.clear();
    for (int i = 0; i < laid.lines; ++i) {
        const QTextLine line = laid.layout->lineAt(i);
        const bool last = i == laid.lines - 1;
        QString piece = broken.mid(line.textStart(), line.textLength());
        if (last && laid.truncated) {
            // The text from this line onward is joined with spaces and elided to the width, so the
            // ellipsis stands for everything cut.
            QString rest = broken.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            piece = fm.elidedText(rest, Qt::ElideRight, width);
        }
        // Trimmed so that a space or separator left at a wrap point does not shift right or
        // centred lines.
        piece = piece.trimmed();
        const double w = fm.horizontalAdvance(piece);
        m_pieces.append(Piece{std::move(piece), w});
    }
}

void WrappedText::paint(QPainter &painter, const QRectF &rect, const QColor &color, Qt::Alignment align) const
{
    painter.save();
    painter.setFont(m_font);
    painter.setPen(color);
    for (int i = 0; i < m_pieces.size(); ++i) {
        const Piece &piece = m_pieces.at(i);
        const double y = rect.top() + i * m_lineHeight + m_lead;
        double x = rect.left();
        if (align & Qt::AlignRight)
            x = rect.right() - piece.width;
        else if (align & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - piece.width) / 2.0;
        painter.drawText(QPointF(x, y + m_ascent), piece.text);
    }
    painter.restore();
}

void paintLine(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style, const QColor &color,
               Qt::Alignment align)
{
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    const QString shown = fm.elidedText(encoding::shownLine(text), Qt::ElideRight, rect.width());
    const double w = fm.horizontalAdvance(shown);
    double x = rect.left();
    if (align & Qt::AlignRight)
        x = rect.right() - w;
    else if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - w) / 2.0;
    const double y = rect.top() + (rect.height() - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(x, y), shown);
    painter.restore();
}

} // namespace kiv::text
