/*
 * Describes and paints the card look. premiumCard chooses a decoration for the current theme and
 * palette. paintBox draws a decoration: first its shadow, then the fill or gradient and the
 * border, kept inside the rectangle. paintShadow draws an opaque rounded rectangle into an image,
 * blurs only its alpha with three box-blur passes, tints it with the shadow colour and caches the
 * result in QPixmapCache. paintCardSurface draws the plain card directly on a widget.
 */
#include "core/theme/card_look.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/theme/theme.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>

#include <cmath>

namespace kiv {

BoxDecoration premiumCard(const QWidget *place)
{
    const bool dark = isDark(place);
    BoxDecoration box;
    box.radius = 20;
    // Only the dark built-in theme gets the gradient and no shadow. A provider palette or the
    // light theme uses the palette's surface, and only light adds a faint shadow: alpha 10, 8
    // pixels down, blur 30.
    if (dark && !AppColors::providerPalette()) {
        box.gradient = std::pair{QColor(0x1A, 0x1A, 0x1A), QColor(0x12, 0x12, 0x12)};
        box.border = hairline(place, 0.1);
        return box;
    }
    box.fill = AppColors::of(place).surface;
    box.border = hairline(place, dark ? 0.1 : 0.05);
    if (!dark)
        box.shadow = BoxShadow{QColor(0, 0, 0, 10), QPointF(0, 8), 30};
    return box;
}

namespace {

// One box blur of a line of `count` values `stride` apart, in place;
// `line` is room for `count`.
void blurLine(uchar *first, int count, int stride, int radius, std::vector<int> &line)
{
    // The line is copied first because the outputs are written back over the same samples the
    // window still reads.
    for (int i = 0; i < count; ++i)
        line[i] = first[i * stride];
    int sum = 0;
    const int span = 2 * radius + 1;
    // Samples outside the line are clamped to the edge values. For example, with radius 1 and
    // [0,0,255,0], the output is [0,85,85,85].
    for (int i = -radius; i <= radius; ++i)
        sum += line[std::clamp(i, 0, count - 1)];
    for (int i = 0; i < count; ++i) {
        first[i * stride] = uchar(sum / span);
        // Slides the window one step: adds the sample entering at i+radius+1 and drops the one
        // leaving at i−radius.
        sum += line[std::min(i + radius + 1, count - 1)] - line[std::max(i - radius, 0)];
    }
}

// Three box blurs in a row come close to a Gaussian. Over the alpha values
// alone, packed: a card's shadow is drawn whenever its size is new.
void boxBlur(QImage &img, int radius)
{
    if (radius < 1)
        return;
    const int w = img.width();
    const int h = img.height();
    std::vector<uchar> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar *row = img.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * w + x] = row[x * 4 + 3];
    }
    // One scratch buffer sized for the longer side serves both the row passes and the column
    // passes.
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            blurLine(alpha.data() + std::size_t(y) * w, w, 1, radius, line);
        for (int x = 0; x < w; ++x)
            blurLine(alpha.data() + x, h, w, radius, line);
    }
    for (int y = 0; y < h; ++y) {
        uchar *row = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            row[x * 4 + 3] = alpha[std::size_t(y) * w + x];
    }
}

} // namespace

void paintShadow(QPainter &painter, const QRectF &rect, double radius, const BoxShadow &shadow)
{
    if (shadow.color.alpha() == 0 || rect.isEmpty())
        return;
    // The shadow's blur is its radius; as a Gaussian that is sigma ~ blur / 2.
    const double sigma = shadow.blur * 0.57735 + 0.5;
    const int margin = int(std::ceil(sigma * 3));
    const QSize size(int(std::ceil(rect.width())) + 2 * margin, int(std::ceil(rect.height())) + 2 * margin);
    // Position and offset are not in the key, so cards of equal size and look share one pixmap. An
    // entry evicted from the cache is simply rebuilt.
    const QString key = QStringLiteral("kiv-shadow-%1x%2-%3-%4-%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(shadow.blur)
                            .arg(shadow.color.rgba());
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 255));
            p.drawRoundedRect(QRectF(margin, margin, rect.width(), rect.height()), radius, radius);
        }
        // Only the alpha channel is blurred; the colour is applied afterwards.
        boxBlur(img, std::max(1, int(std::round(sigma * 0.9))));
        {
            QPainter p(&img);
            // SourceIn keeps the blurred coverage and replaces the black with the shadow colour,
            // scaled by that colour's alpha.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), shadow.color);
        }
        pm = QPixmap::fromImage(img);
        QPixmapCache::insert(key, pm);
    }
    // The offset is applied only when drawing, which lets the cached image stay independent of it.
    painter.drawPixmap(QPointF(rect.x() + shadow.offset.x() - margin, rect.y() + shadow.offset.y() - margin), pm);
}

void paintBox(QPainter &painter, const QRectF &rect, const BoxDecoration &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (box.shadow)
        paintShadow(painter, rect, box.radius, *box.shadow);
    // Insets by half the border width so the stroke stays within rect, and shrinks the radius by
    // the same amount; for example, radius 20 with width 1 draws at radius 19.5.
    const double half = box.borderWidth / 2.0;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    // A gradient takes precedence over fill when both are set.
    if (box.gradient) {
        QLinearGradient g(rect.topLeft(), rect.bottomRight());
        g.setColorAt(0, box.gradient->first);
        g.setColorAt(1, box.gradient->second);
        painter.setBrush(g);
    } else {
        painter.setBrush(box.fill);
    }
    if (box.borderWidth > 0 && box.border.alpha() > 0)
        painter.setPen(QPen(box.border, box.borderWidth));
    else
        painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(inner, std::max(0.0, box.radius - half), std::max(0.0, box.radius - half));
    painter.restore();
}

void paintCardSurface(QWidget *widget)
{
    const AppColors c = AppColors::of(widget);
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surface);
    // Inset by half a pixel so the one-pixel border falls on whole pixels inside the widget.
    p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppRadii::cardAll - 0.5,
                      AppRadii::cardAll - 0.5);
}

} // namespace kiv
