/*
 * Paints a rounded, shadowed panel whose fill is a blurred copy of what the parent and the
 * siblings below it show, tinted with the surface color. The constructor sets up a layout inset by
 * the shadow margin to hold one child. paintEvent draws the shadow, clips to the rounded shape,
 * draws the backdrop and the tint, and ends with a hairline border. The backdrop is rendered again
 * on every paint, shrunk by kScale and blurred by blurRgba.
 */
#include "core/widgets/frosted.h"

#include "core/theme/app_colors.h"
#include "core/theme/card_look.h"
#include "core/theme/theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kiv {

namespace {

// Three box blurs over all four channels come close to a Gaussian.
void blurRgba(QImage &img, int radius)
{
    // Each pass runs a sliding-window mean first along rows, then along columns. The line is
    // copied first, so the sums read unblurred pixels while results are written back in place.
    // Samples past either end repeat the edge pixel. With radius 5 the window is 11 pixels wide.
    if (radius < 1 || img.isNull())
        return;
    const int w = img.width();
    const int h = img.height();
    std::vector<QRgb> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int dir = 0; dir < 2; ++dir) {
            const int outer = dir == 0 ? h : w;
            const int inner = dir == 0 ? w : h;
            for (int o = 0; o < outer; ++o) {
                const auto at = [&](int i) -> QRgb & {
                    return dir == 0 ? reinterpret_cast<QRgb *>(img.scanLine(o))[i]
                                    : reinterpret_cast<QRgb *>(img.scanLine(i))[o];
                };
                for (int i = 0; i < inner; ++i)
                    line[i] = at(i);
                int sum[4] = {0, 0, 0, 0};
                const auto add = [&](QRgb px, int sign) {
                    sum[0] += sign * qAlpha(px);
                    sum[1] += sign * qRed(px);
                    sum[2] += sign * qGreen(px);
                    sum[3] += sign * qBlue(px);
                };
                const int span = 2 * radius + 1;
                for (int i = -radius; i <= radius; ++i)
                    add(line[std::clamp(i, 0, inner - 1)], 1);
                for (int i = 0; i < inner; ++i) {
                    at(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                    // The window moves by one: the pixel entering at i + radius + 1 is added and
                    // the one leaving at i - radius is removed, both clamped to the line.
                    add(line[std::min(i + radius + 1, inner - 1)], 1);
                    add(line[std::max(i - radius, 0)], -1);
                }
            }
        }
    }
}

constexpr int kScale = 4; // the backdrop is blurred at a quarter of its size

} // namespace

Frosted::Frosted(QWidget *child, double radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    layout->setSpacing(0);
    setChild(child);
}

void Frosted::setChild(QWidget *child)
{
    // The old child is deleted later rather than at once; a null child leaves the panel empty.
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

QRect Frosted::panelRect() const
{
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

QImage Frosted::backdrop() const
{
    QWidget *under = parentWidget();
    const QRect panel = panelRect();
    if (!under || panel.isEmpty())
        return QImage();
    const QRect area = panel.translated(pos());
    QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(AppColors::of(this).background);
    // The parent itself, then the siblings stacked under this panel; never
    // this panel or anything above it.
    under->render(&img, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
    // Children come in stacking order, lowest first, so stopping at this panel leaves out every
    // sibling above it.
    for (QObject *o : under->children()) {
        auto *sibling = qobject_cast<QWidget *>(o);
        if (!sibling)
            continue;
        if (sibling == this)
            break;
        if (sibling->isWindow() || sibling->isHidden() || !sibling->geometry().intersects(area))
            continue;
        const QRect part = sibling->geometry().intersected(area);
        sibling->render(&img, part.topLeft() - area.topLeft(), QRegion(part.translated(-sibling->pos())),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    // A 400 x 200 panel is blurred as a 100 x 50 image; neither side drops below 1.
    QImage small = img.scaled(std::max(1, img.width() / kScale), std::max(1, img.height() / kScale),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Gaussian sigma 20 at full size is sigma 5 here; three boxes of radius 5 come close.
    blurRgba(small, 20 / kScale);
    return small;
}

void Frosted::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    const bool dark = isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF panel = panelRect();
    paintShadow(p, panel, m_radius, BoxShadow{QColor(0, 0, 0, dark ? 89 : 15), QPointF(0, 4), 20});
    QPainterPath shape;
    shape.addRoundedRect(panel, m_radius, m_radius);
    p.save();
    p.setClipPath(shape);
    const QImage back = backdrop();
    // The small image is stretched back over the panel, which is why smooth pixmap scaling is
    // turned on above.
    if (!back.isNull())
        p.drawImage(panel, back);
    p.fillPath(shape, withOpacity(c.surface, dark ? 0.72 : 0.78));
    p.restore();
    p.setPen(QPen(hairline(this, dark ? 0.08 : 0.06), 1));
    p.setBrush(Qt::NoBrush);
    // Insetting by half a pixel centres the 1-pixel pen on the panel's edge pixels, and the radius
    // shrinks by the same half pixel to stay concentric with the fill.
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
}

} // namespace kiv
