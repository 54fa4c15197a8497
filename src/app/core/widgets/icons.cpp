#include "core/widgets/icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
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

Icon settings()
{
    return [](QPainter &p, const QRectF &box, const QColor &color) {
        onGrid(p, box, [&](QPainter &g) {
            g.setPen(strokePen(color, 1.9));
            g.setBrush(Qt::NoBrush);
            // A cog: eight teeth around a ring, a hole in the middle.
            QPainterPath cog;
            constexpr int kTeeth = 8;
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
            g.drawArc(QRectF(3.5, 4.5, 17, 17), 60 * 16, -300 * 16);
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

} // namespace kiv::icons
