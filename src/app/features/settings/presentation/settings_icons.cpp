/*
 * Draws the leading icons of the settings rows as line art. Each icon is a callable made by
 * `stroked`, which fits a 24 x 24 design grid into the largest centred square of the target box.
 * It sets a round-capped 1.8-unit pen in the given colour with no fill, then runs the icon's
 * drawing, so every coordinate below is in grid units. `polyline` turns a list of points into one
 * open path. The painter state is saved and restored around each icon, so a brush set inside one
 * drawing does not reach later painting.
 */
#include "features/settings/presentation/settings_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace kiv::settings_icons {

namespace {

// Strokes `draw` on a 24 x 24 grid scaled into the box.
Icon stroked(std::function<void(QPainter &)> draw)
{
    // `draw` is captured by value, so the returned icon stays usable after this call returns.
    return [draw](QPainter &p, const QRectF &box, const QColor &color) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The square's side is the smaller dimension. For a 40 x 24 box the side is 24, the grid
        // starts 8 units right of the box's left edge, and the scale is 1.
        const double side = std::min(box.width(), box.height());
        p.translate(box.center().x() - side / 2.0, box.center().y() - side / 2.0);
        p.scale(side / 24.0, side / 24.0);
        // The pen width is set after scaling, so it grows with the icon: 1.8 at side 24, 3.6 at
        // side 48.
        QPen pen(color, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        draw(p);
        p.restore();
    };
}

// The first point starts the path and each later point adds a straight segment. One point gives a
// path with only a move, and an empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        first = false;
    }
    return path;
}

} // namespace

Icon subscription()
{
    return stroked([](QPainter &g) {
        g.drawRoundedRect(QRectF(3, 6, 18, 12), 2.5, 2.5);
        g.drawLine(QPointF(3, 10), QPointF(21, 10));
        g.drawLine(QPointF(6.5, 14.5), QPointF(10, 14.5));
    });
}

Icon connection()
{
    return stroked([](QPainter &g) {
        // Qt arc angles are in sixteenths of a degree. This arc starts at 120° and sweeps 300°
        // counter-clockwise, ending at 60°, which leaves a 60° gap at the top where the vertical
        // stroke at x = 12 stands.
        g.drawArc(QRectF(4.5, 5, 15, 15), 120 * 16, 300 * 16);
        g.drawLine(QPointF(12, 3), QPointF(12, 11));
    });
}

Icon routing()
{
    return stroked([](QPainter &g) {
        g.drawLine(QPointF(12, 21), QPointF(12, 12));
        g.drawPath(polyline({{12, 12}, {6, 6}}));
        g.drawPath(polyline({{12, 12}, {18, 6}}));
        g.drawPath(polyline({{6, 10}, {6, 6}, {10, 6}}));
        g.drawPath(polyline({{14, 6}, {18, 6}, {18, 10}}));
    });
}

Icon transport()
{
    return stroked([](QPainter &g) {
        // The top diamond closes by repeating its first point; the two open chevrons below it
        // repeat its lower edges.
        g.drawPath(polyline({{12, 3.5}, {21, 8}, {12, 12.5}, {3, 8}, {12, 3.5}}));
        g.drawPath(polyline({{3, 12}, {12, 16.5}, {21, 12}}));
        g.drawPath(polyline({{3, 16}, {12, 20.5}, {21, 16}}));
    });
}

Icon dns()
{
    return stroked([](QPainter &g) {
        g.drawEllipse(QPointF(12, 12), 9, 9);
        // A narrower ellipse with the same height draws the meridian inside the outer circle.
        g.drawEllipse(QPointF(12, 12), 4, 9);
        g.drawLine(QPointF(3, 12), QPointF(21, 12));
    });
}

Icon ping()
{
    return stroked([](QPainter &g) {
        // The rectangle's centre is (12, 14), so this is the upper half-circle from 3 o'clock to 9
        // o'clock, and the needle starts at its centre.
        g.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
        g.drawLine(QPointF(12, 14), QPointF(16, 9.5));
        g.drawLine(QPointF(3, 14), QPointF(5, 14));
        g.drawLine(QPointF(19, 14), QPointF(21, 14));
    });
}

Icon updates()
{
    // Reuses the shared refresh icon instead of a `stroked` drawing, so its pen and scaling are
    // whatever that icon uses.
    return icons::refresh();
}

Icon proxy()
{
    return stroked([](QPainter &g) {
        g.drawRoundedRect(QRectF(4, 4, 16, 6), 1.5, 1.5);
        g.drawRoundedRect(QRectF(4, 14, 16, 6), 1.5, 1.5);
        // With the round-capped 1.8-wide pen, a point shows as a small dot.
        g.drawPoint(QPointF(7.5, 7));
        g.drawPoint(QPointF(7.5, 17));
        g.drawLine(QPointF(11, 7), QPointF(16.5, 7));
        g.drawLine(QPointF(11, 17), QPointF(16.5, 17));
    });
}

Icon theme()
{
    return stroked([](QPainter &g) {
        g.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath half;
        half.moveTo(12, 3.5);
        // The rectangle matches the 8.5 radius circle. Starting at 90° (the top) and sweeping
        // -180° goes clockwise to the bottom, so closing the subpath gives the right half.
        half.arcTo(QRectF(3.5, 3.5, 17, 17), 90, -180);
        half.closeSubpath();
        // The fill takes the pen's colour; the restore in `stroked` drops this brush afterwards.
        g.setBrush(g.pen().color());
        g.drawPath(half);
    });
}

Icon language()
{
    return stroked([](QPainter &g) {
        g.drawPath(polyline({{3.5, 6}, {12.5, 6}}));
        g.drawLine(QPointF(8, 3.5), QPointF(8, 6));
        QPainterPath curve;
        curve.moveTo(11, 6);
        curve.cubicTo(10, 11, 7, 14, 4, 15.5);
        g.drawPath(curve);
        QPainterPath back;
        back.moveTo(6, 9);
        back.cubicTo(7.5, 12, 9.5, 13.5, 11.5, 14.5);
        g.drawPath(back);
        g.drawPath(polyline({{13, 20.5}, {16.75, 11.5}, {20.5, 20.5}}));
        g.drawLine(QPointF(14.5, 17.5), QPointF(19, 17.5));
    });
}

Icon diagnostics()
{
    return stroked([](QPainter &g) {
        // One open zigzag: flat, a spike up to y = 6, a deeper dip to y = 19, then flat again.
        g.drawPath(polyline({{3, 12}, {7, 12}, {9.5, 6}, {14, 19}, {16.5, 12}, {21, 12}}));
    });
}

Icon sendAway()
{
    return stroked([](QPainter &g) {
        // sendAway and receive share this open tray; only the arrow's direction differs.
        g.drawPath(polyline({{4, 14}, {4, 20}, {20, 20}, {20, 14}}));
        g.drawLine(QPointF(12, 15), QPointF(12, 4));
        g.drawPath(polyline({{7.5, 8.5}, {12, 4}, {16.5, 8.5}}));
    });
}

Icon receive()
{
    return stroked([](QPainter &g) {
        g.drawPath(polyline({{4, 14}, {4, 20}, {20, 20}, {20, 14}}));
        g.drawLine(QPointF(12, 4), QPointF(12, 15));
        g.drawPath(polyline({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
    });
}

Icon community()
{
    return stroked([](QPainter &g) {
        QPainterPath bubble;
        bubble.moveTo(7, 18);
        bubble.lineTo(4, 21);
        bubble.lineTo(4, 7);
        // Each arcTo rounds one corner using a 5 x 5 rectangle, sweeping -90° so the outline runs
        // clockwise from the tail around the bubble.
        bubble.arcTo(QRectF(4, 4, 5, 5), 180, -90);
        bubble.lineTo(17.5, 4);
        bubble.arcTo(QRectF(15, 4, 5, 5), 90, -90);
        bubble.lineTo(20, 15.5);
        bubble.arcTo(QRectF(15, 13, 5, 5), 0, -90);
        bubble.closeSubpath();
        g.drawPath(bubble);
        g.drawLine(QPointF(8, 9), QPointF(16, 9));
        g.drawLine(QPointF(8, 13), QPointF(13, 13));
    });
}

Icon privacy()
{
    return stroked([](QPainter &g) {
        QPainterPath shield;
        shield.moveTo(12, 3);
        shield.lineTo(19.5, 6);
        shield.lineTo(19.5, 11.5);
        shield.cubicTo(19.5, 16, 16.5, 19.5, 12, 21);
        shield.cubicTo(7.5, 19.5, 4.5, 16, 4.5, 11.5);
        shield.lineTo(4.5, 6);
        shield.closeSubpath();
        g.drawPath(shield);
        g.drawPath(polyline({{8.5, 12}, {11, 14.5}, {15.5, 9.5}}));
    });
}

Icon terms()
{
    return stroked([](QPainter &g) {
        // The page outline runs from the top of the fold, around the page and back to the fold;
        // the next polyline draws the folded corner.
        g.drawPath(polyline({{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}}));
        g.drawPath(polyline({{14, 3}, {14, 7}, {18, 7}}));
        g.drawLine(QPointF(9, 12), QPointF(15, 12));
        g.drawLine(QPointF(9, 16), QPointF(15, 16));
    });
}

} // namespace kiv::settings_icons
