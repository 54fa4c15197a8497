/*
 * Builds each icon as a callable that draws into a given box in a given color. Most icons draw
 * vector shapes on a 24 x 24 grid through onGrid, while fromSvg recolors a rendered SVG file
 * instead. The vector icons capture nothing, so their copies are independent; all copies of one
 * fromSvg icon share a single renderer. torch is a shared body for torchOn and torchOff.
 */
#include "core/widgets/icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <memory>
#include <cmath>

namespace kiv::icons {

namespace {

// Paths are drawn on a 24 x 24 grid, scaled into the box.
void onGrid(QPainter &p, const QRectF &box, const std::function<void(QPainter &)> &draw)
{
    // save and restore keep the pen, brush and transform set by an icon from leaking into the
    // caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    // The grid is a centred square on the box's shorter side: a 40 x 20 box draws in a 20 x 20
    // square shifted 10 pixels right, scaled by 20/24.
    p.translate(box.center().x() - side / 2.0, box.center().y() - side / 2.0);
    p.scale(side / 24.0, side / 24.0);
    draw(p);
    p.restore();
}

QPen strokePen(const QColor &color, double width = 2.0)
{
    QPen pen(color, width);
    // Round caps and joins soften line ends and corners at every stroke width used here.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

Icon check()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            // The check uses a heavier 2.4 stroke than the usual 2.0.
            g.setPen(strokePen(color, 2.4));
            g.setBrush(Qt::NoBrush);
            QPainterPath path;
            path.moveTo(4.5, 12.5);
            path.lineTo(9.5, 17.5);
            path.lineTo(19.5, 6.5);
            g.drawPath(path);
        });
    };
}

Icon warning()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            QPainterPath tri;
            tri.moveTo(12, 3);
            tri.lineTo(22, 20.5);
            tri.lineTo(2, 20.5);
            tri.closeSubpath();
            g.drawPath(tri);
            // The exclamation mark is a stem from y 9.5 to 14 with a dot under it; the dot is
            // drawn with the pen off, so only its fill shows.
            g.drawLine(QPointF(12, 9.5), QPointF(12, 14));
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawEllipse(QPointF(12, 17.2), 1.25, 1.25);
        });
    };
}

Icon error()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            // The circle is the same as in info; here the stem stands above the dot, while info
            // puts the dot above the stem.
            g.drawLine(QPointF(12, 7), QPointF(12, 13));
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawEllipse(QPointF(12, 16.5), 1.25, 1.25);
        });
    };
}

Icon chevronRight()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            QPainterPath path;
            path.moveTo(9, 5.5);
            path.lineTo(15.5, 12);
            path.lineTo(9, 18.5);
            g.drawPath(path);
        });
    };
}

Icon back()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // The shaft runs from x 19 to 5, and the head's tip sits at x 4.5, just past the
            // shaft's end.
            g.drawLine(QPointF(19, 12), QPointF(5, 12));
            QPainterPath head;
            head.moveTo(11, 5.5);
            head.lineTo(4.5, 12);
            head.lineTo(11, 18.5);
            g.drawPath(head);
        });
    };
}

Icon plus()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            // Plus and close set no brush; they draw only lines, which the brush does not affect.
            g.drawLine(QPointF(12, 5), QPointF(12, 19));
            g.drawLine(QPointF(5, 12), QPointF(19, 12));
        });
    };
}

Icon close()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.drawLine(QPointF(6, 6), QPointF(18, 18));
            g.drawLine(QPointF(18, 6), QPointF(6, 18));
        });
    };
}

Icon fromSvg(const QString &path)
{
    // The file is loaded once, when the icon is made, and every copy of the returned callable
    // shares this renderer. An unreadable file leaves the renderer invalid, and the icon then
    // draws nothing.
    auto renderer = std::make_shared<QSvgRenderer>(path);
    return [renderer](QPainter &p, const QRectF &box, const QColor &color) {
        if (!renderer->isValid())
            return;
        // The image is made in device pixels and tagged with the ratio, so drawImage lays it over
        // exactly the logical box: a 19-pixel box at ratio 2 renders into 38 x 38. A painter with
        // no device uses ratio 1.
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        QImage img((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        // A box with zero or negative size gives a null image, and nothing is drawn.
        if (img.isNull())
            return;
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        {
            // The inner painter has to end before the image is drawn, hence its own scope.
            QPainter ip(&img);
            renderer->render(&ip, QRectF(QPointF(0, 0), box.size()));
            // SourceIn keeps the SVG's alpha and replaces its colors, so any SVG comes out in the
            // one requested color.
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(QRectF(QPointF(0, 0), box.size()), color);
        }
        p.drawImage(box.topLeft(), img);
    };
}

Icon settings()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.9));
            g.setBrush(Qt::NoBrush);
            // A cog: eight teeth around a ring, a hole in the middle.
            QPainterPath cog;
            constexpr int kTeeth = 8;
            // The outline has 32 points, four per tooth, starting at the top. Positions 1 and 2 of
            // each four lie on the outer radius 9.5, and positions 0 and 3 on the inner radius
            // 7.3, so each tooth's outer edge spans 1/32 of a turn.
            for (int i = 0; i < kTeeth * 4; ++i) {
                const double a = (i / double(kTeeth * 4)) * 2 * M_PI - M_PI / 2;
                const double r = (i % 4 == 1 || i % 4 == 2) ? 9.5 : 7.3;
                const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
                if (i == 0)
                    cog.moveTo(pt);
                else
                    cog.lineTo(pt);
            }
            cog.closeSubpath();
            g.drawPath(cog);
            g.drawEllipse(QPointF(12, 12), 3, 3);
        });
    };
}

Icon download()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // The download arrow points down with the head's tip at y 18.5; upload mirrors it with
            // the tip at 5.5.
            g.drawLine(QPointF(12, 4), QPointF(12, 18));
            QPainterPath head;
            head.moveTo(6, 12.5);
            head.lineTo(12, 18.5);
            head.lineTo(18, 12.5);
            g.drawPath(head);
        });
    };
}

Icon upload()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawLine(QPointF(12, 20), QPointF(12, 6));
            QPainterPath head;
            head.moveTo(6, 11.5);
            head.lineTo(12, 5.5);
            head.lineTo(18, 11.5);
            g.drawPath(head);
        });
    };
}

Icon power()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.2));
            g.setBrush(Qt::NoBrush);
            // An open ring with the bar through its gap at the top.
            g.drawArc(QRectF(3.5, 4.5, 17, 17), 120 * 16, -240 * 16);
            // The ring's rect centres it at (12, 13); the bar runs from above its top at y 2.5
            // down to 11.5, stopping short of that centre.
            g.drawLine(QPointF(12, 2.5), QPointF(12, 11.5));
        });
    };
}

Icon info()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            g.drawLine(QPointF(12, 11), QPointF(12, 17));
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawEllipse(QPointF(12, 7.6), 1.25, 1.25);
        });
    };
}

Icon support()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // A speech bubble with a tail at the bottom left.
            QPainterPath bubble;
            // The bubble's bottom edge is at y 17, where both sides of the tail start; they meet
            // in a point at (6, 21).
            bubble.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            g.drawPath(bubble);
            QPainterPath tail;
            tail.moveTo(7, 17);
            tail.lineTo(6, 21);
            tail.lineTo(11, 17);
            g.drawPath(tail);
        });
    };
}

Icon chevronUp()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            QPainterPath path;
            path.moveTo(6, 15);
            path.lineTo(12, 9);
            path.lineTo(18, 15);
            g.drawPath(path);
        });
    };
}

Icon chevronDown()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            QPainterPath path;
            path.moveTo(6, 9);
            path.lineTo(12, 15);
            path.lineTo(18, 9);
            g.drawPath(path);
        });
    };
}

Icon refresh()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // An open circle with an arrow head at its end.
            g.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 290 * 16);
            QPainterPath head;
            head.moveTo(15.5, 3.5);
            head.lineTo(16.2, 7.9);
            head.lineTo(11.8, 8.4);
            g.drawPath(head);
        });
    };
}

Icon gauge()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // The upper half of a circle centred at (12, 14), with its diameter as the base line
            // and a needle from the centre towards the upper right that ends in a hub dot.
            g.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
            g.drawLine(QPointF(3, 14), QPointF(21, 14));
            g.drawLine(QPointF(12, 14), QPointF(16, 9));
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawEllipse(QPointF(12, 14), 1.6, 1.6);
        });
    };
}

Icon person()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(12, 8), 4, 4);
            QPainterPath body;
            body.moveTo(4.5, 20.5);
            // The two curves meet at (12, 14), just under the head that spans y 4 to 12, and form
            // the shoulders.
            body.cubicTo(5.5, 15.5, 8.5, 14, 12, 14);
            body.cubicTo(15.5, 14, 18.5, 15.5, 19.5, 20.5);
            g.drawPath(body);
        });
    };
}

Icon globe()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.8));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(12, 12), 9, 9);
            // The narrow 4 x 9 ellipse is a meridian; the two lines are the equator and the
            // vertical axis.
            g.drawEllipse(QPointF(12, 12), 4, 9);
            g.drawLine(QPointF(3, 12), QPointF(21, 12));
            g.drawLine(QPointF(12, 3), QPointF(12, 21));
        });
    };
}


Icon copy()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // The front sheet spans 9 to 20 on both axes. The back sheet is an open outline from
            // (15, 5.5) round the top-left to (6.5, 15), and it ends before reaching the front
            // sheet.
            g.drawRoundedRect(QRectF(9, 9, 11, 11), 2, 2);
            QPainterPath back;
            back.moveTo(15, 5.5);
            back.lineTo(15, 5);
            back.arcTo(QRectF(11, 4, 4, 4), 0, 90);
            back.lineTo(6, 4);
            back.arcTo(QRectF(4, 4, 4, 4), 90, 90);
            back.lineTo(4, 13);
            back.arcTo(QRectF(4, 11, 4, 4), 180, 90);
            back.lineTo(6.5, 15);
            g.drawPath(back);
        });
    };
}


Icon trash()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // A lid line with a handle above it, a bin narrowing from 12 to 10 wide, and two ribs
            // inside.
            g.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
            g.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 4));
            g.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
            g.drawLine(QPointF(14.5, 4), QPointF(14.5, 6.5));
            QPainterPath bin;
            bin.moveTo(6, 6.5);
            bin.lineTo(7, 20);
            bin.lineTo(17, 20);
            bin.lineTo(18, 6.5);
            g.drawPath(bin);
            g.drawLine(QPointF(10, 10.5), QPointF(10, 16));
            g.drawLine(QPointF(14, 10.5), QPointF(14, 16));
        });
    };
}




Icon paste()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // A clipboard: the board, a clip overlapping its top edge, and two text lines of
            // unequal length.
            g.drawRoundedRect(QRectF(5, 4.5, 14, 16.5), 2.5, 2.5);
            g.drawRoundedRect(QRectF(9, 2.5, 6, 4), 1.2, 1.2);
            g.drawLine(QPointF(9, 12), QPointF(15, 12));
            g.drawLine(QPointF(9, 16), QPointF(13, 16));
        });
    };
}

Icon phone()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // A tall rounded body with a short bar near its bottom.
            g.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
            g.drawLine(QPointF(10.5, 18.2), QPointF(13.5, 18.2));
        });
    };
}

Icon qrCode()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // Three outlined squares sit in three corners; the fourth corner holds four small
            // filled blocks drawn with the pen off.
            g.drawRoundedRect(QRectF(3.5, 3.5, 7, 7), 1.2, 1.2);
            g.drawRoundedRect(QRectF(13.5, 3.5, 7, 7), 1.2, 1.2);
            g.drawRoundedRect(QRectF(3.5, 13.5, 7, 7), 1.2, 1.2);
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawRect(QRectF(13.5, 13.5, 3, 3));
            g.drawRect(QRectF(17.5, 17.5, 3, 3));
            g.drawRect(QRectF(17.5, 13.5, 3, 2));
            g.drawRect(QRectF(13.5, 18.5, 2, 2));
        });
    };
}

Icon keyboard()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 2.5, 2.5);
            g.drawLine(QPointF(8, 15), QPointF(16, 15));
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            // Four key dots in a row above a bar at y 15.
            for (double x : {6.5, 10.5, 14.5, 17.5})
                g.drawEllipse(QPointF(x, 10), 1.1, 1.1);
        });
    };
}

namespace {
// The shared body of torchOn and torchOff: a head 10 wide narrowing to a 5.6-wide handle with a
// short switch line. lit adds three rays above the head.
void torch(QPainter &g, const QColor &color, bool lit)
{
    g.setPen(strokePen(color, 2.0));
    g.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(7, 7.5);
    body.lineTo(17, 7.5);
    body.lineTo(17, 10);
    body.lineTo(14.8, 13);
    body.lineTo(14.8, 22);
    body.lineTo(9.2, 22);
    body.lineTo(9.2, 13);
    body.lineTo(7, 10);
    body.closeSubpath();
    g.drawPath(body);
    g.drawLine(QPointF(12, 15.5), QPointF(12, 17.5));
    if (lit) {
        g.drawLine(QPointF(12, 1.8), QPointF(12, 4.2));
        g.drawLine(QPointF(5.5, 3.2), QPointF(7, 5));
        g.drawLine(QPointF(18.5, 3.2), QPointF(17, 5));
    }
}
} // namespace

Icon torchOn()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) { torch(g, color, true); });
    };
}

Icon torchOff()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            torch(g, color, false);
            g.setPen(strokePen(color, 2.0));
            // Besides leaving out the rays, torchOff differs from torchOn only by this
            // corner-to-corner slash drawn over the body.
            g.drawLine(QPointF(3, 3), QPointF(21, 21));
        });
    };
}

} // namespace kiv::icons
