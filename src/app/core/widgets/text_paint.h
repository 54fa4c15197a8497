#pragma once
// Plain text painted with a line height, wrapped or on one line with an
// ellipsis. Outside text is safe here: it is never read as markup, and its
// control and direction-override characters are not drawn (encoding/shown_text).
#include "core/theme/theme.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace kiv::text {

// The height of `text` wrapped at `width`; maxLines 0 for no limit.
double wrappedHeight(const QString &text, const TextStyle &style, double width, int maxLines = 0);
// The height of one line of the style.
double lineHeight(const TextStyle &style);
double naturalWidth(const QString &text, const TextStyle &style);

// Paints `text` wrapped inside `rect` from its top; the last allowed line ends
// in an ellipsis when text is left over.
void paintWrapped(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style,
                  const QColor &color, Qt::Alignment align = Qt::AlignLeft, int maxLines = 0);
// Paints one line, cut with an ellipsis at the end, vertically centred in `rect`.
void paintLine(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style, const QColor &color,
               Qt::Alignment align = Qt::AlignLeft);

// A wrapped text laid out once: painting it again draws the same lines without
// laying them out again, until its text, style, width or line limit changes.
class WrappedText
{
public:
    // Lays `text` out at `width`, unless it already is.
    void set(const QString &text, const TextStyle &style, double width, int maxLines = 0);
    // As wrappedHeight().
    double height() const { return m_height; }
    // As paintWrapped() at the width last set.
    void paint(QPainter &painter, const QRectF &rect, const QColor &color, Qt::Alignment align = Qt::AlignLeft) const;

private:
    struct Piece
    {
        QString text;
        double width = 0;
    };

    bool m_laid = false;
    QString m_text;
    TextStyle m_style;
    double m_width = 0;
    int m_maxLines = 0;
    QFont m_font;
    double m_lineHeight = 0;
    double m_lead = 0;
    double m_ascent = 0;
    double m_height = 0;
    QList<Piece> m_pieces;
};

} // namespace kiv::text
