/*
 * Draws country flags clipped to a circle, and the round badge built around them, both for direct
 * painting and for a small widget. paintFlag takes a square side from the box and blits a pixmap
 * from flagPixmap. flagPixmap renders each code, side and pixel ratio once into a shared cache:
 * the hand-drawn EU flag, a shipped SVG, or a grey disc with the code's first two letters.
 * paintFlagBadge layers a background disc, the flag or a globe icon, and a faint outline.
 * FlagBadge keeps only a code and repaints through paintFlagBadge.
 */
#include "features/servers/flag_badge.h"

#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/icons.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace kiv {

namespace {

QString resourceOf(const QString &code)
{
    // Resource files are named in lower case, so "DE" and "de" find the same file.
    return QStringLiteral(":/flags/%1.svg").arg(code.toLower());
}

// Rendering an SVG costs far more than a blit; rows repaint while scrolling.
const QPixmap &flagPixmap(const QString &code, int side, qreal dpr)
{
    // The key includes side and ratio because each pixmap is rasterised at exact device pixels;
    // for example, "DE/24/2" holds a 48×48 image. The returned reference points into this hash,
    // and paintFlag draws it before any further call can insert or clear.
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(code).arg(side).arg(dpr);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    // Past 600 entries the whole cache is dropped at once instead of evicting single entries.
    if (cache.size() > 600)
        cache.clear();
    QPixmap pm(QSize(side, side) * dpr);
    // The ratio lets the painter below work in logical units while the image keeps its physical
    // pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, side, side);
        QPainterPath circle;
        circle.addEllipse(box);
        p.setClipPath(circle);
        if (code == QLatin1String("EU")) {
            paintEuFlag(p, box);
        } else if (QFile::exists(resourceOf(code))) {
            QSvgRenderer renderer(resourceOf(code));
            renderer.render(&p, box);
        } else {
            // Fallback for a code with no shipped picture.
            p.fillRect(box, QColor(0x9E, 0x9E, 0x9E));
            QFont f;
            f.setPixelSize(std::max(6, int(side * 0.36)));
            f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, code.left(2));
        }
    }
    return *cache.insert(key, pm);
}

} // namespace

// Twelve stars sit at 30-degree steps on a ring of 0.31 × width. Each star has ten points that
// alternate between an outer radius of 0.055 × width and an inner radius of 0.45 of that, starting
// at −90 degrees so one point faces up. For a width of 40, the ring radius is 12.4, the outer
// radius 2.2 and the inner radius 0.99.
void paintEuFlag(QPainter &painter, const QRectF &box)
{
    const double w = box.width();
    const QPointF c = box.center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x00, 0x33, 0x99));
    painter.drawEllipse(c, w / 2.0, w / 2.0);
    painter.setBrush(QColor(0xFF, 0xCC, 0x00));
    const double outer = 0.055 * w;
    const double inner = 0.45 * outer;
    for (int k = 0; k < 12; ++k) {
        const double a = k * 30.0 * M_PI / 180.0;
        const QPointF centre = c + QPointF(std::cos(a), std::sin(a)) * (0.31 * w);
        QPainterPath star;
        for (int j = 0; j < 10; ++j) {
            const double b = (j * 36.0 - 90.0) * M_PI / 180.0;
            const double r = j % 2 == 0 ? outer : inner;
            const QPointF pt = centre + QPointF(std::cos(b), std::sin(b)) * r;
            if (j == 0)
                star.moveTo(pt);
            else
                star.lineTo(pt);
        }
        star.closeSubpath();
        painter.drawPath(star);
    }
    painter.restore();
}

bool hasFlag(const QString &countryCode)
{
    // Requires exactly two characters; "EU" passes only if its own file ships, although paintFlag
    // draws it without one.
    return countryCode.size() == 2 && QFile::exists(resourceOf(countryCode));
}

QStringList shippedFlags()
{
    QStringList out;
    const QStringList files = QDir(QStringLiteral(":/flags")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    for (const QString &f : files)
        out << f.left(f.size() - 4).toUpper();
    return out;
}

void paintFlag(QPainter &painter, const QRectF &box, const QString &countryCode)
{
    // Nothing is drawn for a box less than one pixel wide or for an empty code.
    if (box.width() < 1 || countryCode.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The side is the shorter edge, rounded, and the pixmap is centred in the box; a 24.4×30 box
    // gives side 24.
    const int side = int(std::lround(std::min(box.width(), box.height())));
    const QPixmap &pm = flagPixmap(countryCode.toUpper(), side, dpr);
    painter.drawPixmap(QPointF(box.center().x() - side / 2.0, box.center().y() - side / 2.0), pm);
}

void paintFlagBadge(QPainter &painter, const QRectF &box, const std::optional<QString> &countryCode,
                    const AppColors &colors, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.background);
    painter.drawEllipse(box);
    const double d = box.width();
    if (!countryCode || countryCode->isEmpty()) {
        // Without a code, a globe icon at 42% of the diameter is centred in the disc.
        const double g = 0.42 * d;
        icons::globe()(painter, QRectF(box.center().x() - g / 2, box.center().y() - g / 2, g, g), colors.accent);
    } else {
        paintFlag(painter, box, countryCode->toUpper());
    }
    QColor line = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    line.setAlphaF(dark ? 0.14 : 0.10);
    painter.setPen(QPen(line, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The outline is inset by half a pixel so that the 1-pixel pen lies wholly inside the box.
    painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

FlagBadge::FlagBadge(QString countryCode, int size, QWidget *parent) : QWidget(parent), m_code(std::move(countryCode))
{
    setFixedSize(size, size);
    // Mouse events pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FlagBadge::setCountryCode(const QString &countryCode)
{
    // An unchanged code skips the repaint.
    if (m_code == countryCode)
        return;
    m_code = countryCode;
    update();
}

void FlagBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFlagBadge(p, QRectF(rect()), m_code.isEmpty() ? std::nullopt : std::optional<QString>(m_code),
                   AppColors::of(this), isDark(this));
}

} // namespace kiv
