#pragma once
// Plain text painted with a line height, wrapped or on one line with an
// ellipsis. Outside text goes through here unchanged: it is never read as markup.
#include "core/theme/theme.h"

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

} // namespace kiv::text
