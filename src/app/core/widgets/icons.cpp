#include "core/widgets/icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <memory>

namespace kiv::icons {

namespace {

// Paths are drawn on a 24 x 24 grid, scaled into the box.
void onGrid(QPainter &p, const QRectF &box, const std::function<void(QPainter &)> &draw)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    p.translate(box.center().x() - side / 2.0, box.center().y() - side / 2.0);
    p.scale(side / 24.0, side / 24.0);
    draw(p);
    p.restore();
}

QPen strokePen(const QColor &color, double width = 2.0)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

Icon check()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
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
    auto renderer = std::make_shared<QSvgRenderer>(path);
    return [renderer](QPainter &p, const QRectF &box, const QColor &color) {
        if (!renderer->isValid())
            return;
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        QImage img((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (img.isNull())
            return;
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        {
            QPainter ip(&img);
            renderer->render(&ip, QRectF(QPointF(0, 0), box.size()));
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(QRectF(QPointF(0, 0), box.size()), color);
        }
        p.drawImage(box.topLeft(), img);
    };
}

} // namespace kiv::icons

// Subscription cards, profile and renewal.
namespace kiv::icons {

Icon list()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            for (double y : {6.5, 12.0, 17.5}) {
                g.drawLine(QPointF(9, y), QPointF(20, y));
                g.drawPoint(QPointF(4.5, y));
            }
        });
    };
}

Icon refresh()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            // Three quarters of a circle, open at the top right, with its arrow head.
            g.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
            QPainterPath head;
            head.moveTo(20, 4);
            head.lineTo(20, 9);
            head.lineTo(15, 9);
            g.drawPath(head);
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
            g.drawEllipse(QPointF(12, 12), 4, 9);
            g.drawLine(QPointF(3, 12), QPointF(21, 12));
        });
    };
}

Icon support()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.8));
            g.setBrush(Qt::NoBrush);
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            g.drawPath(bubble);
            QPainterPath tail;
            tail.moveTo(8, 17);
            tail.lineTo(7, 21);
            tail.lineTo(12, 17);
            g.drawPath(tail);
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            for (double x : {8.0, 12.0, 16.0})
                g.drawEllipse(QPointF(x, 10.5), 1.2, 1.2);
        });
    };
}

Icon copy()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.8));
            g.setBrush(Qt::NoBrush);
            g.drawRoundedRect(QRectF(8, 8, 12, 12), 2.5, 2.5);
            QPainterPath back;
            back.moveTo(16, 5);
            back.lineTo(16, 4.5);
            back.cubicTo(16, 4, 15.5, 4, 15, 4);
            back.lineTo(6, 4);
            back.cubicTo(4.8, 4, 4, 4.8, 4, 6);
            back.lineTo(4, 15);
            back.cubicTo(4, 15.5, 4, 16, 5, 16);
            g.drawPath(back);
        });
    };
}

Icon trash()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.8));
            g.setBrush(Qt::NoBrush);
            g.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
            g.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
            g.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
            g.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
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

Icon clock()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(12, 12), 9, 9);
            QPainterPath hands;
            hands.moveTo(12, 7);
            hands.lineTo(12, 12);
            hands.lineTo(15.5, 14);
            g.drawPath(hands);
        });
    };
}

Icon eyeOff()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.8));
            g.setBrush(Qt::NoBrush);
            QPainterPath eye;
            eye.moveTo(2.5, 12);
            eye.cubicTo(5, 7, 8.5, 5, 12, 5);
            eye.cubicTo(15.5, 5, 19, 7, 21.5, 12);
            eye.cubicTo(19, 17, 15.5, 19, 12, 19);
            eye.cubicTo(8.5, 19, 5, 17, 2.5, 12);
            g.drawPath(eye);
            g.drawEllipse(QPointF(12, 12), 3, 3);
            g.drawLine(QPointF(4, 4), QPointF(20, 20));
        });
    };
}

Icon arrowRight()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 2.0));
            g.setBrush(Qt::NoBrush);
            g.drawLine(QPointF(5, 12), QPointF(19, 12));
            QPainterPath head;
            head.moveTo(13, 5.5);
            head.lineTo(19.5, 12);
            head.lineTo(13, 18.5);
            g.drawPath(head);
        });
    };
}

} // namespace kiv::icons
