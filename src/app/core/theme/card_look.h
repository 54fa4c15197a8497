#pragma once
// The shared decorations of the card look: a box (fill or gradient, border,
// radius, optional soft shadow) and the subscription section card.
#include <QColor>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;
class QWidget;

namespace kiv {

inline const QColor kStatusGreen{0x10, 0xB9, 0x81};

struct BoxShadow
{
    QColor color;
    QPointF offset;
    double blur = 0;
};

struct BoxDecoration
{
    QColor fill;
    // A top-left to bottom-right gradient instead of the fill when set.
    std::optional<std::pair<QColor, QColor>> gradient;
    QColor border;
    double borderWidth = 1.0;
    double radius = 0;
    std::optional<BoxShadow> shadow;
};

// The subscription section card of the server list.
BoxDecoration premiumCard(const QWidget *place);

// Paints the shadow (outside `rect`), the fill and the border inside `rect`.
// Leave room around `rect` for the shadow when it has one.
void paintBox(QPainter &painter, const QRectF &rect, const BoxDecoration &box);

// A soft shadow of a rounded rectangle: the shape offset and blurred. Cached
// per size, so repaints cost one image blit.
void paintShadow(QPainter &painter, const QRectF &rect, double radius, const BoxShadow &shadow);

// The plain card: surface fill and hairline border at the card radius, over the whole widget.
void paintCardSurface(QWidget *widget);

} // namespace kiv
